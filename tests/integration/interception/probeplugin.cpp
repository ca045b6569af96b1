// The probe plug-in: a real interception plug-in library whose objects the test program makes
// (see probehost.h). Built twice: with both exports, and with CreateTransportLayerPlugin alone.
#include <dlfcn.h>

#include "probehost.h"

namespace {

InterceptionTest::IProbeHost* Host() {
    auto host = reinterpret_cast<InterceptionTest::ProbeHostFn>(::dlsym(RTLD_DEFAULT, InterceptionTest::kProbeHostExport));
    return host != nullptr ? host() : nullptr;
}

struct UnloadNotice {
    ~UnloadNotice() {
        if (InterceptionTest::IProbeHost* host = Host())
            host->LibraryUnloaded();
    }
} g_unloadNotice;

} // namespace

KELVO_INTERCEPTION_PLUGIN_EXPORT Kelvo::ITransportLayerPlugin* CreateTransportLayerPlugin() {
    InterceptionTest::IProbeHost* host = Host();
    return host != nullptr ? host->CreatePlugin() : nullptr;
}

#ifndef PROBE_WITHOUT_DESTROY
KELVO_INTERCEPTION_PLUGIN_EXPORT void DestroyTransportLayerPlugin(Kelvo::ITransportLayerPlugin* plugin) {
    if (InterceptionTest::IProbeHost* host = Host())
        host->DestroyPlugin(plugin);
}
#endif
