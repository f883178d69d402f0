// What the program learns from its surroundings at start: where its executable lies and the command line.
// Tests construct one pointing at a temporary folder.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "persistence/data_folders.h"

namespace petlehod {

struct AppEnvironment {
  QString executable_path;  // full path of the running executable
  QStringList arguments;    // the command-line arguments after the program's name
  // Where the files go; when not given, as this process may write them (see DataFoldersOf).
  std::optional<DataFolders> folders;

  // Of the running application, with the command line as the application left it (its own options taken out).
  static AppEnvironment FromApplication(int argc, const char* const* argv);

  DataFolders Folders() const { return folders ? *folders : DataFoldersOf(executable_path); }
  // The folder of state.data and the places, with its trailing separator: the executable's folder in a
  // portable copy.
  QString DataPath() const;
  // The settings file, named after the executable with the extension ".ini".
  QString SettingsFileName() const;
  // The first argument, or an empty text when there is none.
  QString FirstArgument() const { return arguments.value(0); }
};

}  // namespace petlehod
