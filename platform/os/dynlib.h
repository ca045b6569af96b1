#pragma once
// Dynamic libraries: the module services of the host platform.

#include <string>

#include <os/error.h>

namespace KelvoOs {

using ModuleHandle = void*;

// Opens a library by path (local symbols, all bound now). A path with a '/' must name a regular
// file (a symbolic link is followed): anything else is refused without being opened. Null on
// failure; see LastErrorText.
ModuleHandle OpenLibrary(const char* path);

// The module that contains `address`, with one added reference (release with ReleaseLibrary).
// Null when no loaded module contains it.
ModuleHandle GetModuleFromAddress(const void* address);

// The exported symbol, or null.
void* GetSymbol(ModuleHandle module, const char* name);

// Gives one reference back. False on failure (a null handle included).
bool ReleaseLibrary(ModuleHandle module);

// The file path of the module that contains `address`, or empty.
std::string GetModulePath(const void* address);

// The process error mode (which failures the system reports in dialogs). Nothing here shows such
// dialogs, so the value is only kept, for callers that set it around a load and restore it.
// Returns the previous mode.
unsigned int SetProcessErrorMode(unsigned int mode);

// True when the path is relative (does not start with '/').
bool IsRelativePath(const char* path);

// Failures record LastErrorCode()/LastErrorText() (os/error.h): for a failed open, the loader's
// message naming the library and the reason.

} // namespace KelvoOs
