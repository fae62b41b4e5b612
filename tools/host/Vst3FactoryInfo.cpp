/*
 * Loads the Linux module inside a VST3 bundle and copies what its factory reports into plain
 * strings and numbers, so that the result stays valid after the factory is released. The module
 * path is derived from the bundle's own name and the machine's architecture. Control then follows
 * a fixed order: open, look up the three entry points, ModuleEntry, factory queries, release,
 * ModuleExit. A failure on the way returns early with the reason in the error text and ok still
 * false.
 */
#include "Vst3FactoryInfo.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdio>

namespace rhost
{
namespace
{
// Gives 32 upper-case digits, two per byte in memory order.
std::string uidToHex (const Steinberg::TUID uid)
{
    std::string text;
    char byteText[3] = {};
    for (int i = 0; i < 16; ++i)
    {
        // The cast through unsigned char matters where char is signed: byte C3 would otherwise
        // widen to FFFFFFC3 and be cut to "FF" by the three-character buffer.
        std::snprintf (byteText, sizeof (byteText), "%02X", (unsigned) (unsigned char) uid[i]);
        text += byteText;
    }
    return text;
}

// The capacity bounds the scan, because a field filled to its last character may carry no
// terminator.
std::string fromFixed (const char* text, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return std::string (text, n);
}

// "/plug/Foo.vst3/" gives "Foo". The extension is cut only at the very end, so "Foo.vst3.bak"
// stays whole.
std::string baseName (const std::string& path)
{
    auto p = path;
    while (! p.empty() && p.back() == '/')
        p.pop_back();
    const auto slash = p.find_last_of ('/');
    auto name = slash == std::string::npos ? p : p.substr (slash + 1);
    const auto dot = name.rfind (".vst3");
    if (dot != std::string::npos && dot + 5 == name.size())
        name.resize (dot);
    return name;
}
} // namespace

std::string vst3ArchFolder()
{
    utsname u {};
    if (uname (&u) == 0)
        return std::string (u.machine) + "-linux";
    return "x86_64-linux";
}

Vst3FactoryInfo readVst3Factory (const std::string& bundlePath)
{
    Vst3FactoryInfo info;
    auto bundle = bundlePath;
    while (! bundle.empty() && bundle.back() == '/')
        bundle.pop_back();

    info.modulePath = bundle + "/Contents/" + vst3ArchFolder() + "/" + baseName (bundle) + ".so";

    // RTLD_NOW makes unresolved symbols fail here, with a message, instead of at some later call;
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded afterwards.
    void* handle = dlopen (info.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // Reading dlerror also clears it, hence a single call whose result is kept.
        const char* e = dlerror();
        info.error = std::string ("cannot open module: ") + (e != nullptr ? e : "unknown error");
        return info;
    }

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*) ();

    auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
    auto exitFn = reinterpret_cast<ExitFn> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));

    if (entry == nullptr || exitFn == nullptr || getFactory == nullptr)
    {
        info.error = "module lacks ModuleEntry, ModuleExit or GetPluginFactory";
        return info;
    }

    if (! entry (handle))
    {
        info.error = "ModuleEntry failed";
        return info;
    }

    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo fi;
        if (factory->getFactoryInfo (&fi) == Steinberg::kResultOk)
        {
            info.vendor = fromFixed (fi.vendor, sizeof (fi.vendor));
            info.url = fromFixed (fi.url, sizeof (fi.url));
            info.email = fromFixed (fi.email, sizeof (fi.email));
            info.flags = (int) fi.flags;
        }

        // Stays null when the factory lacks the newer interface; the classes then carry the basic
        // fields only and hasInfo2 remains false.
        Steinberg::IPluginFactory2* factory2 = nullptr;
        factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));

        const auto n = factory->countClasses();
        for (Steinberg::int32 i = 0; i < n; ++i)
        {
            Vst3ClassInfo c;
            Steinberg::PClassInfo ci;
            if (factory->getClassInfo (i, &ci) == Steinberg::kResultOk)
            {
                c.name = fromFixed (ci.name, sizeof (ci.name));
                c.category = fromFixed (ci.category, sizeof (ci.category));
                c.cid = uidToHex (ci.cid);
                c.cardinality = (int) ci.cardinality;
            }

            Steinberg::PClassInfo2 ci2;
            if (factory2 != nullptr && factory2->getClassInfo2 (i, &ci2) == Steinberg::kResultOk)
            {
                c.hasInfo2 = true;
                c.subCategories = fromFixed (ci2.subCategories, sizeof (ci2.subCategories));
                c.vendor = fromFixed (ci2.vendor, sizeof (ci2.vendor));
                c.version = fromFixed (ci2.version, sizeof (ci2.version));
                c.sdkVersion = fromFixed (ci2.sdkVersion, sizeof (ci2.sdkVersion));
                c.classFlags = (unsigned) ci2.classFlags;
            }

            // Added even when a query failed, so that an entry's position equals the factory's
            // class index.
            info.classes.push_back (c);
        }

        // queryInterface handed out a reference of its own, so both are released, and before
        // ModuleExit tears the module down.
        if (factory2 != nullptr)
            factory2->release();
        factory->release();
        info.ok = true;
    }
    else
    {
        info.error = "GetPluginFactory returned nothing";
    }

    exitFn();
    // The module stays loaded: JUCE's loader opens the same file again and unloading a JUCE
    // module between two uses only costs time.
    return info;
}
} // namespace rhost
