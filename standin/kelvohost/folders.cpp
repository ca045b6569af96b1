#include <kelvo/folders.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <kelvo/environment.h>
#include <os/dynlib.h>

namespace Kelvo {
namespace {

// An empty variable counts as unset, as an empty folder name is no folder.
bool NonEmptyVariable(const char* name, GenICam::gcstring& value) {
    GenICam::gcstring found;
    if (!GetValueOfEnvironmentVariable(name, found) || found.empty())
        return false;
    value = found;
    return true;
}

// <$xdgVariable>/kelvo, else <$HOME>/<homeRelative>/kelvo.
GenICam::gcstring PerUserFolder(const char* xdgVariable, const char* homeRelative) {
    GenICam::gcstring base;
    if (NonEmptyVariable(xdgVariable, base))
        return base + "/kelvo";
    if (NonEmptyVariable("HOME", base))
        return base + "/" + homeRelative + "/kelvo";
    return GenICam::gcstring();
}

// The folder of this library's file, symbolic links resolved; empty when it cannot be found. The
// plug-in folders are found beside it, so a build tree and an installed tree work wherever they
// are copied.
const std::string& LibraryFolder() {
    static const std::string folder = [] {
        static const char anchor = 0;
        const std::string path = KelvoOs::GetModulePath(&anchor);
        if (path.empty())
            return std::string();
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
        return error ? std::string() : resolved.parent_path().string();
    }();
    return folder;
}

// Resolved while the library is being loaded: a relative load path (LD_LIBRARY_PATH=lib) still
// means the current folder of that moment, which the program may change later.
[[maybe_unused]] const bool g_libraryFolderResolved = !LibraryFolder().empty();

// <the library's folder>/kelvo/<name>, or empty when that folder is unknown.
GenICam::gcstring BesideLibrary(const char* name) {
    const std::string& folder = LibraryFolder();
    return folder.empty() ? GenICam::gcstring() : GenICam::gcstring((folder + "/kelvo/" + name).c_str());
}

GenICam::gcstring WithoutTrailingSeparators(GenICam::gcstring path) {
    while (path.size() > 1 && path[path.size() - 1] == '/')
        path = path.substr(0, path.size() - 1);
    return path;
}

} // namespace

GenICam::gcstring getKelvoFolderPath(int folderType) {
    GenICam::gcstring path;
    switch (folderType) {
    case KelvoFolder_TransportLayers:
        path = BesideLibrary("tl");
        break;
    case KelvoFolder_UserSettings:
        path = PerUserFolder("XDG_CONFIG_HOME", ".config");
        break;
    case KelvoFolder_Temp: {
        std::error_code error;
        path = std::filesystem::temp_directory_path(error).string();
        break;
    }
    case KelvoFolder_UserData:
        path = PerUserFolder("XDG_DATA_HOME", ".local/share");
        break;
    case KelvoFolder_Plugins:
        if (!NonEmptyVariable("KELVO_PLUGIN_DIR", path))
            path = BesideLibrary("plugins");
        break;
    default:
        break;
    }
    return WithoutTrailingSeparators(path);
}

GenICam::gcstring getKelvoPathSeperator() { return "/"; }

} // namespace Kelvo
