#include "app/app_environment.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "persistence/settings_helper.h"

namespace petlehod {

AppEnvironment AppEnvironment::FromApplication() {
  AppEnvironment env;
  env.executable_path = QCoreApplication::applicationFilePath();
  env.arguments = QCoreApplication::arguments().mid(1);
  return env;
}

QString AppEnvironment::DataPath() const {
  QString folder = QFileInfo(executable_path).absolutePath();
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

QString AppEnvironment::SettingsFileName() const {
  return SettingsFileNameOf(executable_path);
}

}  // namespace petlehod
