#pragma once
// The embedded resource store: named byte resources compiled into this module, the export that
// looks them up, and the module-side layer that fetches and gives them back. Nothing here throws;
// failures are null or false results and debugger-output messages.

#include <cstddef>

#include <os/dynlib.h>

#define VOVEDO_EXPORT extern "C" __attribute__((visibility("default")))

// The resource `name` (compared exactly) and its stored size, terminating zero included; null and
// a size of 0 for an unknown or null name. The bytes belong to the module. Any thread.
VOVEDO_EXPORT const void* LoadResourceData(const char* name, size_t* size);

namespace VovEdo {

// One resource table entry: the name, the position in the resource data area and the stored length
// (terminating zero included).
struct ResourceEntry {
    const char* name;
    unsigned long long offset;
    unsigned long long size;
};

// Fetches `name` through this module's own LoadResourceData export, holding one module reference
// until FreeResource. `*size` gets the length without the terminating zero. Null when `size` is
// null, the name is null or unknown, or the module cannot be reached. Thread-safe.
const char* LoadResourceFromModule(const char* name, size_t* size);

// Gives back a resource LoadResourceFromModule returned, and its module reference. False for null,
// for a pointer not (or no longer) held, or when the reference cannot be given back. Thread-safe.
bool FreeResource(const void* data);

// Gives back one module reference; false for null or on failure.
bool FreeResourceModule(KelvoOs::ModuleHandle module);

// Formats into at most 511 characters and sends the text, then a newline, to the debugger output.
void DebugMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The number of resources fetched and not yet given back.
size_t GetLoadedResourceCount();

// Reports and gives back every resource still held (the check that runs at module unload).
void ReleaseLeftoverResources();

} // namespace VovEdo
