// The bundle's module read the way a host of this platform scans it (dlopen and ModuleEntry on
// Linux, LoadLibrary and InitDll on Windows), then GetPluginFactory and the factory's own entries,
// with no framework in between.

#include "Vst3Module.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <cstring>

namespace
{
// Hosts key plug-ins and saved projects on these IDs: two fixed words, then the manufacturer
// code "Brlm" and the plug-in code "Trvs" as ASCII. The SDK stores the words in the platform's
// order (on Windows, the first two as a COM GUID's little-endian fields): its own macro says how.
Vst3Module::ClassId classId (std::uint32_t firstWord, std::uint32_t secondWord)
{
    const Steinberg::TUID stored = INLINE_UID (firstWord, secondWord, 0x42726C6D, 0x54727673);
    Vst3Module::ClassId cid {};
    std::memcpy (cid.data(), stored, cid.size());
    return cid;
}

Vst3Module::ModuleInfo readBundle()
{
    std::string error;
    const auto info = Vst3Module::read (TOVI_VST3_BUNDLE, &error);
    EXPECT_TRUE (info.has_value()) << error;
    return info.value_or (Vst3Module::ModuleInfo {});
}
} // namespace

TEST (PluginFactory, FactoryInfoNamesTheVendorWithUnicodeStrings)
{
    const auto info = readBundle();

    EXPECT_EQ (info.factory.vendor, "Brelm Studio");
    EXPECT_EQ (info.factory.url, "");
    EXPECT_EQ (info.factory.email, "");
    EXPECT_EQ (info.factory.flags, 16); // kUnicode and nothing else
}

TEST (PluginFactory, PublishesTheProcessorAndControllerClasses)
{
    struct Expected
    {
        Vst3Module::ClassId cid;
        const char* category;
    };

    const Expected expected[] {
        { classId (0xABCDEF01, 0x9182FAEB), "Audio Module Class" },
        { classId (0xABCDEF01, 0x1234ABCD), "Component Controller Class" },
    };

    const auto info = readBundle();
    ASSERT_EQ (info.classes.size(), std::size (expected));

    for (std::size_t i = 0; i < info.classes.size(); ++i)
    {
        const auto& entry = info.classes[i];
        SCOPED_TRACE (expected[i].category);

        EXPECT_EQ (Vst3Module::toHex (entry.cid), Vst3Module::toHex (expected[i].cid));
        EXPECT_EQ (entry.category, expected[i].category);
        EXPECT_EQ (entry.name, "TOVI DORORUV DEVOZ");
        EXPECT_EQ (entry.vendor, "Brelm Studio");
        EXPECT_EQ (entry.version, "0.5.0");
        EXPECT_EQ (entry.subCategories, "Fx");
        EXPECT_EQ (entry.sdkVersion, kVstVersionString);
        EXPECT_EQ (entry.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (entry.classFlags, 0u);
    }

    // A host that honours the Unicode flag reads the entries through IPluginFactory3.
    EXPECT_EQ (info.unicodeClasses, info.classes);
}

TEST (PluginFactory, ModuleLoadsAgainAfterBeingUnloaded)
{
    // Hosts scan a module, unload it and load it again to create the effect.
    const auto first = readBundle();
    const auto second = readBundle();

    ASSERT_EQ (second.classes.size(), 2u);
    EXPECT_EQ (second.classes, first.classes);
    EXPECT_EQ (second.factory.vendor, first.factory.vendor);
}
