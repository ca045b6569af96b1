// The resource store's internal operations, exported for the tests that load this module.
#include <cstddef>

#include "resourcestore.h"

VOVEDO_EXPORT const char* TestLoadResourceFromModule(const char* name, size_t* size) {
    return VovEdo::LoadResourceFromModule(name, size);
}

VOVEDO_EXPORT bool TestFreeResource(const void* data) {
    return VovEdo::FreeResource(data);
}

VOVEDO_EXPORT size_t TestLoadedResourceCount() {
    return VovEdo::GetLoadedResourceCount();
}

VOVEDO_EXPORT void TestReleaseLeftoverResources() {
    VovEdo::ReleaseLeftoverResources();
}
