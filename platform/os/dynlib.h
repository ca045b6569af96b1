#pragma once
// Dynamic libraries: the module services of the host platform.

#include <string>

namespace KelvoOs {

using ModuleHandle = void*;

// Opens a library by path (local symbols, all bound now). Null on failure; see LastErrorText.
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

// True when the path is relative (does not start with '/').
bool IsRelativePath(const char* path);

// An error code for the last failed call of this unit on this thread (0 when none), like the
// host platform's last-error value, and a text for it.
unsigned long LastErrorCode();
std::string LastErrorText();

} // namespace KelvoOs
