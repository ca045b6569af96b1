#pragma once
// The contract between the probe plug-in library (probeplugin.cpp), which the emulation loads
// through the host setting, and the test program that loaded the emulation: the library finds the
// program's VovEdoProbeHost export and leaves every decision to it, so that each test writes its
// own plug-in objects while they still come from a real library, loaded and unloaded as any.

#include <kelvoplugin/interceptionplugin.h>

namespace InterceptionTest {

class IProbeHost {
public:
    // CreateTransportLayerPlugin of the library: the object to hand out (null: no plug-in).
    virtual Kelvo::ITransportLayerPlugin* CreatePlugin() = 0;
    // DestroyTransportLayerPlugin of the library.
    virtual void DestroyPlugin(Kelvo::ITransportLayerPlugin* plugin) = 0;
    // The library's static destructors run: it is being unloaded.
    virtual void LibraryUnloaded() = 0;

protected:
    ~IProbeHost() = default;
};

typedef IProbeHost* (*ProbeHostFn)();
inline constexpr const char* kProbeHostExport = "VovEdoProbeHost";

} // namespace InterceptionTest
