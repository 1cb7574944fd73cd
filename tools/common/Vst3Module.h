#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a VST3 host reads from a module's factory before it creates anything: plain copies,
// so nothing of the module has to stay loaded once the read is done.
namespace Vst3Module
{
using ClassId = std::array<std::uint8_t, 16>;

struct FactoryInfo
{
    std::string vendor;
    std::string url;
    std::string email;
    std::int32_t flags = 0;
};

struct ClassInfo
{
    ClassId cid {};
    std::int32_t cardinality = 0;
    std::string category;
    std::string name;
    std::uint32_t classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;

    bool operator== (const ClassInfo&) const;
};

struct ModuleInfo
{
    FactoryInfo factory;

    // From IPluginFactory2 (or the plain class entries of an older factory).
    std::vector<ClassInfo> classes;

    // The same entries as IPluginFactory3 reports them in UTF-16, converted to UTF-8;
    // empty when the factory lacks that interface.
    std::vector<ClassInfo> unicodeClasses;
};

// <bundle>/Contents/<machine>-linux/<bundle name without .vst3>.so on Linux,
// <bundle>/Contents/x86_64-win/<bundle name> on Windows.
std::string binaryPathForBundle (const std::string& bundlePath);

// Loads the module as a host of this platform does (dlopen, ModuleEntry, GetPluginFactory on
// Linux; LoadLibrary, InitDll, GetPluginFactory on Windows), copies out the factory and class
// entries, then releases the factory, calls ModuleExit (ExitDll) and unloads.
// On failure returns nothing and, if given, fills error.
std::optional<ModuleInfo> read (const std::string& bundlePath, std::string* error = nullptr);

// 32 upper-case hex digits in stored byte order.
std::string toHex (const ClassId&);
} // namespace Vst3Module
