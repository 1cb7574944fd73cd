/*
 * Loads a VST3 module's binary directly, as a host's scan does, and copies its factory and class
 * entries into plain structures. read works in a fixed order. It gets the binary path from
 * binaryPathForBundle, opens the binary with the platform loader and resolves the entry, exit and
 * factory exports. It then calls entry and reads through IPluginFactory, plus IPluginFactory2 and
 * IPluginFactory3 where the factory offers them. Last, it releases the factory, calls exit and
 * unloads the binary. The platform helpers in the anonymous namespace share one set of names, so
 * read is the same code on Windows and Linux. fromField turns the SDK's fixed char8 and char16
 * fields into UTF-8 strings.
 */
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cstdio>
#include <cstring>

#ifdef _WIN32
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <sys/utsname.h>
#endif

namespace Vst3Module
{
namespace
{
using GetFactoryProc = Steinberg::IPluginFactory* (PLUGIN_API*) ();

// What a host of this platform does with a module: load it, find its exports, call its entry
// and exit functions (named and called differently on each), unload it.
#ifdef _WIN32
using Library = HMODULE;
using ModuleEntryProc = bool (PLUGIN_API*) ();
using ModuleExitProc = bool (PLUGIN_API*) ();
const char* const entryName = "InitDll";
const char* const exitName = "ExitDll";

Library openLibrary (const std::string& path, std::string& reason)
{
    // UTF-8 in, so that a bundle anywhere on the system loads.
    std::wstring wide ((size_t) MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, nullptr, 0), L'\0');
    // The first call counted the characters including the terminator (length -1), so this call
    // fills wide completely and ends it with a zero.
    MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, wide.data(), (int) wide.size());

    // Forward slashes in the path become backslashes before the path goes to LoadLibraryW.
    for (auto& c : wide)
        if (c == L'/')
            c = L'\\';

    auto library = LoadLibraryW (wide.c_str());

    if (library == nullptr)
        reason = "LoadLibrary error " + std::to_string (GetLastError());

    return library;
}

void* findSymbol (Library library, const char* name) { return reinterpret_cast<void*> (GetProcAddress (library, name)); }
// On Windows the entry function takes no argument, so the library handle goes unused here.
bool enter (ModuleEntryProc entry, Library) { return entry(); }
void closeLibrary (Library library) { FreeLibrary (library); }
#else
using Library = void*;
using ModuleEntryProc = bool (PLUGIN_API*) (void*);
using ModuleExitProc = bool (PLUGIN_API*) ();
const char* const entryName = "ModuleEntry";
const char* const exitName = "ModuleExit";

Library openLibrary (const std::string& path, std::string& reason)
{
    // RTLD_NOW resolves every symbol while loading, so a module with unresolved symbols fails here
    // rather than in a later call.
    void* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        const char* error = dlerror();
        // dlerror can return null; the fallback text keeps reason from being empty.
        reason = error != nullptr ? error : "unknown error";
    }

    return library;
}

void* findSymbol (Library library, const char* name) { return dlsym (library, name); }
// On Linux, ModuleEntry is given the handle that dlopen returned.
bool enter (ModuleEntryProc entry, Library library) { return entry (library); }
void closeLibrary (Library library) { dlclose (library); }
#endif

// The SDK's fixed-size fields need not be terminated when a string fills them.
template <std::size_t size>
std::string fromField (const Steinberg::char8 (&field)[size])
{
    // strnlen stops at size, so a field with no terminator gives all of its size characters.
    return std::string (field, strnlen (field, size));
}

template <std::size_t size>
std::string fromField (const Steinberg::char16 (&field)[size])
{
    std::string utf8;

    // Stops at the first zero or at the end of the field, whichever comes first.
    for (std::size_t i = 0; i < size && field[i] != 0; ++i)
    {
        std::uint32_t c = (std::uint16_t) field[i];

        // A high surrogate followed by a low one becomes one code point: 0xD83D then 0xDE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate with no low one after it is
        // encoded on its own as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < size)
        {
            const std::uint32_t low = (std::uint16_t) field[i + 1];

            if (low >= 0xDC00 && low < 0xE000)
            {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }

        // One byte below 0x80, two below 0x800, three below 0x10000, four above; for example,
        // U+00E9 becomes 0xC3 0xA9.
        if (c < 0x80)
        {
            utf8 += (char) c;
        }
        else if (c < 0x800)
        {
            utf8 += (char) (0xC0 | (c >> 6));
            utf8 += (char) (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            utf8 += (char) (0xE0 | (c >> 12));
            utf8 += (char) (0x80 | ((c >> 6) & 0x3F));
            utf8 += (char) (0x80 | (c & 0x3F));
        }
        else
        {
            utf8 += (char) (0xF0 | (c >> 18));
            utf8 += (char) (0x80 | ((c >> 12) & 0x3F));
            utf8 += (char) (0x80 | ((c >> 6) & 0x3F));
            utf8 += (char) (0x80 | (c & 0x3F));
        }
    }

    return utf8;
}

ClassId toClassId (const Steinberg::TUID cid)
{
    ClassId result;
    // Copies the 16 bytes of the TUID in the order they are stored, without reordering them.
    std::memcpy (result.data(), cid, result.size());
    return result;
}

template <typename Info>
ClassInfo fromEntry (const Info& info)
{
    ClassInfo result;
    result.cid = toClassId (info.cid);
    result.cardinality = info.cardinality;
    result.category = fromField (info.category);
    result.name = fromField (info.name);
    result.classFlags = info.classFlags;
    result.subCategories = fromField (info.subCategories);
    result.vendor = fromField (info.vendor);
    result.version = fromField (info.version);
    result.sdkVersion = fromField (info.sdkVersion);
    return result;
}

template <typename Interface>
Interface* queryFactory (Steinberg::IPluginFactory& factory, const Steinberg::TUID iid)
{
    void* result = nullptr;

    // Returns nullptr on failure. On success the caller holds a reference and has to release it.
    if (factory.queryInterface (iid, &result) != Steinberg::kResultOk)
        return nullptr;

    return static_cast<Interface*> (result);
}

std::vector<ClassInfo> readClasses (Steinberg::IPluginFactory& factory)
{
    std::vector<ClassInfo> classes;
    auto* factory2 = queryFactory<Steinberg::IPluginFactory2> (factory, Steinberg::IPluginFactory2_iid);

    // When IPluginFactory2 is present, an entry whose getClassInfo2 fails is dropped rather than
    // read again through getClassInfo.
    for (Steinberg::int32 i = 0; i < factory.countClasses(); ++i)
    {
        if (factory2 != nullptr)
        {
            Steinberg::PClassInfo2 info {};

            if (factory2->getClassInfo2 (i, &info) == Steinberg::kResultOk)
                classes.push_back (fromEntry (info));
        }
        else
        {
            Steinberg::PClassInfo info {};

            if (factory.getClassInfo (i, &info) == Steinberg::kResultOk)
            {
                // An older factory supplies only cid, cardinality, category and name. The other
                // fields keep their empty or zero defaults, so such an entry compares unequal to
                // one read through IPluginFactory3 that fills them in.
                ClassInfo plain;
                plain.cid = toClassId (info.cid);
                plain.cardinality = info.cardinality;
                plain.category = fromField (info.category);
                plain.name = fromField (info.name);
                classes.push_back (plain);
            }
        }
    }

    // Only the IPluginFactory2 reference was taken here; the plain factory remains the caller's to
    // release.
    if (factory2 != nullptr)
        factory2->release();

    return classes;
}

std::vector<ClassInfo> readUnicodeClasses (Steinberg::IPluginFactory& factory)
{
    std::vector<ClassInfo> classes;
    auto* factory3 = queryFactory<Steinberg::IPluginFactory3> (factory, Steinberg::IPluginFactory3_iid);

    if (factory3 == nullptr)
        return classes;

    for (Steinberg::int32 i = 0; i < factory3->countClasses(); ++i)
    {
        Steinberg::PClassInfoW info {};

        if (factory3->getClassInfoUnicode (i, &info) == Steinberg::kResultOk)
            classes.push_back (fromEntry (info));
    }

    factory3->release();
    return classes;
}

// The folder inside Contents that holds this platform's binary, and the binary's extension.
#ifdef _WIN32
std::string binaryFolder() { return "x86_64-win"; }
const char* const binaryExtension = ".vst3";
#else
// Builds the folder name from uname's machine field, such as x86_64-linux or aarch64-linux; falls
// back to x86_64 when uname fails.
std::string binaryFolder()
{
    utsname names {};
    return (uname (&names) == 0 ? std::string (names.machine) : std::string ("x86_64")) + "-linux";
}
const char* const binaryExtension = ".so";
#endif

// A null pointer means the caller does not want the message, so the text is dropped.
void setError (std::string* error, std::string text)
{
    if (error != nullptr)
        *error = std::move (text);
}
} // namespace

bool ClassInfo::operator== (const ClassInfo& other) const
{
    // Every field counts, including classFlags and the version strings, so comparing plain and
    // Unicode entries catches a difference in any one of them.
    return cid == other.cid && cardinality == other.cardinality && category == other.category
           && name == other.name && classFlags == other.classFlags && subCategories == other.subCategories
           && vendor == other.vendor && version == other.version && sdkVersion == other.sdkVersion;
}

std::string binaryPathForBundle (const std::string& bundlePath)
{
    auto bundle = bundlePath;

    // Trailing slashes are dropped, but a lone "/" is kept. For example, "a/b.vst3/" becomes
    // "a/b.vst3", which on x86-64 Linux gives "a/b.vst3/Contents/x86_64-linux/b.so".
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();

    const auto slash = bundle.find_last_of ('/');
    auto name = slash == std::string::npos ? bundle : bundle.substr (slash + 1);

    // Only a final ".vst3" is stripped, so "x.vst3.bak" keeps its whole name.
    if (const auto dot = name.rfind (".vst3"); dot != std::string::npos && dot + 5 == name.size())
        name.erase (dot);

    return bundle + "/Contents/" + binaryFolder() + "/" + name + binaryExtension;
}

std::optional<ModuleInfo> read (const std::string& bundlePath, std::string* error)
{
    const auto binary = binaryPathForBundle (bundlePath);
    std::string reason;
    const auto library = openLibrary (binary, reason);

    if (library == nullptr)
    {
        setError (error, "cannot load " + binary + ": " + reason);
        return std::nullopt;
    }

    std::optional<ModuleInfo> result;
    const auto entry = reinterpret_cast<ModuleEntryProc> (findSymbol (library, entryName));
    const auto exit = reinterpret_cast<ModuleExitProc> (findSymbol (library, exitName));
    const auto getFactory = reinterpret_cast<GetFactoryProc> (findSymbol (library, "GetPluginFactory"));

    // A host must call the entry function (ModuleEntry on Linux, InitDll on Windows) before
    // anything else and, if that succeeded, the exit function once it has let go of everything
    // the module gave it.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        setError (error, binary + " lacks " + entryName + ", " + exitName + " or GetPluginFactory");
    }
    else if (! enter (entry, library))
    {
        setError (error, std::string (entryName) + " failed for " + binary);
    }
    else
    {
        // Exit runs only after entry has succeeded, whether or not a factory came back.
        if (auto* factory = getFactory())
        {
            ModuleInfo info;
            Steinberg::PFactoryInfo factoryInfo {};

            // Classes are read only when getFactoryInfo succeeds; otherwise result stays empty and
            // read reports failure.
            if (factory->getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
            {
                info.factory.vendor = fromField (factoryInfo.vendor);
                info.factory.url = fromField (factoryInfo.url);
                info.factory.email = fromField (factoryInfo.email);
                info.factory.flags = factoryInfo.flags;
                info.classes = readClasses (*factory);
                info.unicodeClasses = readUnicodeClasses (*factory);
                result = std::move (info);
            }
            else
            {
                setError (error, "getFactoryInfo failed for " + binary);
            }

            // The factory is released before exit is called, so the module is not shut down while
            // its factory is still held.
            factory->release();
        }
        else
        {
            setError (error, "GetPluginFactory returned no factory for " + binary);
        }

        // The result of exit is ignored; whether read succeeds depends only on the factory reads.
        exit();
    }

    // Reached on every path once the library has opened, including a missing export or a failed
    // entry.
    closeLibrary (library);
    return result;
}

std::string toHex (const ClassId& cid)
{
    std::string text;

    for (const auto byte : cid)
    {
        char digits[3];
        // Each byte becomes two upper-case hex digits; the array has room for both digits and the
        // terminator.
        std::snprintf (digits, sizeof (digits), "%02X", (unsigned) byte);
        text += digits;
    }

    return text;
}
} // namespace Vst3Module
