#pragma once
// Host folders and the path separator. Folder paths carry no trailing separator: callers join
// with getKelvoPathSeperator().

#include <genapi/gcstring.h>

namespace Kelvo {

enum EKelvoFolderType {
    KelvoFolder_TransportLayers = 0, // transport-layer plug-ins: kelvo/tl beside the host library
    KelvoFolder_UserSettings = 1,    // $XDG_CONFIG_HOME/kelvo, else $HOME/.config/kelvo
    KelvoFolder_Temp = 2,            // the system temporary folder ($TMPDIR when set)
    KelvoFolder_UserData = 3,        // $XDG_DATA_HOME/kelvo, else $HOME/.local/share/kelvo
    KelvoFolder_Plugins = 4,         // interception plug-ins: $KELVO_PLUGIN_DIR, else kelvo/plugins
                                     // beside the host library
};

// The folder of the given type (an EKelvoFolderType); empty for any other type, or when the
// environment gives no home for a per-user folder. Environment variables are read at each call;
// an empty one counts as unset.
GenICam::gcstring getKelvoFolderPath(int folderType);

// The separator between a folder and a name: "/".
GenICam::gcstring getKelvoPathSeperator();

} // namespace Kelvo
