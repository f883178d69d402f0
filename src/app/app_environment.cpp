#include "app/app_environment.h"

#include <QCoreApplication>

namespace petlehod {

AppEnvironment AppEnvironment::FromApplication() {
  AppEnvironment env;
  env.executable_path = QCoreApplication::applicationFilePath();
  env.arguments = QCoreApplication::arguments().mid(1);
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
