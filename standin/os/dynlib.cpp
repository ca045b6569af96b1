#include <os/dynlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include "errorstate.h"

namespace KelvoOs {
namespace {

std::atomic<unsigned int> g_errorMode{0};

// dlerror() both reports and clears the loader's message; take it once per failure.
std::string TakeLoaderError(const char* fallback) {
    const char* message = ::dlerror();
    return message != nullptr ? std::string(message) : std::string(fallback);
}

} // namespace

ModuleHandle OpenLibrary(const char* path) {
    if (path == nullptr || *path == '\0') {
        Detail::RecordError(kErrorModuleNotFound, "OpenLibrary: no library path given");
        return nullptr;
    }
    // A path (rather than a name for the loader's search) must name a regular file: the loader
    // opens what it is given, and a FIFO there would block it, a device feed it for ever.
    if (std::strchr(path, '/') != nullptr) {
        struct stat status {};
        if (::stat(path, &status) != 0) {
            const int error = errno;
            Detail::RecordError(kErrorModuleNotFound, std::string(path) + ": " + std::strerror(error));
            return nullptr;
        }
        if (!S_ISREG(status.st_mode)) {
            Detail::RecordError(kErrorModuleNotFound, std::string(path) + ": " + Detail::DescribeFileKind(status.st_mode));
            return nullptr;
        }
    }
    ::dlerror();
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        Detail::RecordError(kErrorModuleNotFound, TakeLoaderError("cannot open library"));
    return module;
}

ModuleHandle GetModuleFromAddress(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (address == nullptr ||
        ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
        Detail::RecordError(kErrorModuleNotFound, "GetModuleFromAddress: no loaded module contains the address");
        return nullptr;
    }
    ::dlerror();
    // The main program's link map has an empty name; it is opened by a null path. A library is
    // looked up by the name it was loaded under, so RTLD_NOLOAD finds it and adds one reference
    // instead of loading a second copy.
    const bool mainProgram = map->l_name == nullptr || map->l_name[0] == '\0';
    void* module = mainProgram ? ::dlopen(nullptr, RTLD_NOW) : ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        Detail::RecordError(kErrorModuleNotFound, TakeLoaderError("GetModuleFromAddress: module is not loaded"));
    return module;
}

void* GetSymbol(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) {
        Detail::RecordError(kErrorInvalidHandle, "GetSymbol: no module or no name");
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr)
        Detail::RecordError(kErrorProcNotFound, TakeLoaderError("symbol not found"));
    return symbol;
}

bool ReleaseLibrary(ModuleHandle module) {
    if (module == nullptr) {
        Detail::RecordError(kErrorInvalidHandle, "ReleaseLibrary: null module handle");
        return false;
    }
    ::dlerror();
    if (::dlclose(module) != 0) {
        Detail::RecordError(kErrorInvalidHandle, TakeLoaderError("cannot release library"));
        return false;
    }
    return true;
}

std::string GetModulePath(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

unsigned int SetProcessErrorMode(unsigned int mode) {
    return g_errorMode.exchange(mode);
}

bool IsRelativePath(const char* path) {
    return path == nullptr || path[0] != '/';
}

} // namespace KelvoOs
