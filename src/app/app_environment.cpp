#include "app/app_environment.h"

#include <QCoreApplication>

#include "persistence/native_path.h"

namespace petlehod {

AppEnvironment AppEnvironment::FromApplication(int argc, const char* const* argv) {
  AppEnvironment env;
  env.executable_path = QCoreApplication::applicationFilePath();
  // From the bytes: a file name that is no UTF-8 must still name its file.
  for (int i = 1; i < argc; ++i)
    env.arguments.append(PathFromNative(argv[i]));
  env.folders = DataFoldersOf(env.executable_path);
  return env;
}

QString AppEnvironment::DataPath() const {
  return Folders().state_folder;
}

QString AppEnvironment::SettingsFileName() const {
  return Folders().SettingsFileName(executable_path);
}

}  // namespace petlehod
