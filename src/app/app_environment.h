// What the program learns from its surroundings at start: where its executable lies and the command line.
// Tests construct one pointing at a temporary folder.
#pragma once

#include <QString>
#include <QStringList>

namespace petlehod {

struct AppEnvironment {
  QString executable_path;  // full path of the running executable
  QStringList arguments;    // the command-line arguments after the program's name

  static AppEnvironment FromApplication();

  // The executable's folder, with its trailing separator.
  QString DataPath() const;
  // The settings file: the executable's path with the extension ".ini".
  QString SettingsFileName() const;
  // The first argument, or an empty text when there is none.
  QString FirstArgument() const { return arguments.value(0); }
};

}  // namespace petlehod
