// Where the program keeps its files. A portable copy — one whose executable's folder it may write — keeps
// the settings file, state.data and the places beside the executable. An installed copy — one in a folder
// it may not write, or in the folder `cmake --install` puts the program in, which root may write but which
// is no place for a user's files — keeps them in the user's folders: the settings in
// $XDG_CONFIG_HOME/petlehod/ (~/.config/petlehod/ without it), state.data and the places in
// $XDG_STATE_HOME/petlehod/ (~/.local/state/petlehod/); on Windows both in the user's AppData folder. The
// user's folders are made when a file is first written there.
#pragma once

#include <QString>
#include <functional>

namespace petlehod {

struct DataFolders {
  QString settings_folder;  // each with its trailing separator
  QString state_folder;
  bool portable = true;

  // The settings file: the executable's name with the extension ".ini", in the settings folder.
  QString SettingsFileName(const QString& executable_path) const;
  // The folder of the places, inside the state folder.
  QString PlacesFolder() const { return state_folder + QStringLiteral("places/"); }
};

// The variable's value, empty when it is not set.
using EnvironmentLookup = std::function<QString(const char* name)>;

// The folders for the executable at `executable_path`. `writable` tells whether a folder may be written;
// `environment` gives the environment's variables (HOME and the XDG ones); `installed_folder`, when not
// empty, is the installed copy's folder.
DataFolders DataFoldersFor(const QString& executable_path,
                           const std::function<bool(const QString&)>& writable,
                           const EnvironmentLookup& environment, const QString& installed_folder = {});
// The same for this process: the real environment, the folder's access for this user, and the folder the
// build installs the program in.
DataFolders DataFoldersOf(const QString& executable_path);

// Makes the folder of `file_name` when it is missing (the user's folders are made on first need). Does
// nothing when it cannot: writing the file then fails with its own message.
void MakeFolderOf(const QString& file_name);

}  // namespace petlehod
