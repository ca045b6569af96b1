#include <kelvo/folders.h>

#include <filesystem>
#include <system_error>

#include <kelvo/environment.h>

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
        path = VOVEDO_INSTALL_TL_DIR;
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
            path = VOVEDO_INSTALL_PLUGIN_DIR;
        break;
    default:
        break;
    }
    return WithoutTrailingSeparators(path);
}

GenICam::gcstring getKelvoPathSeperator() { return "/"; }

} // namespace Kelvo
