#include "persistence/data_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "persistence/settings_helper.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace petlehod {

namespace {

const QString kProgramFolder = QStringLiteral("petlehod/");

QString WithSeparator(QString folder) {
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

// $name when it is an absolute path (the XDG rule: a relative one is ignored), otherwise HOME/fallback.
QString XdgFolder(const EnvironmentLookup& environment, const char* name, const char* fallback) {
  const QString value = environment(name);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return WithSeparator(value);
  return WithSeparator(environment("HOME")) + QLatin1String(fallback);
}

}  // namespace

QString DataFolders::SettingsFileName(const QString& executable_path) const {
  return settings_folder + QFileInfo(SettingsFileNameOf(executable_path)).fileName();
}

DataFolders DataFoldersFor(const QString& executable_path,
                           const std::function<bool(const QString&)>& writable,
                           const EnvironmentLookup& environment, const QString& installed_folder) {
  const QString beside = WithSeparator(QFileInfo(executable_path).absolutePath());
  const bool installed = !installed_folder.isEmpty() && beside == WithSeparator(installed_folder);
  if (!installed && writable(beside)) return {beside, beside, true};
#ifdef Q_OS_WIN
  const QString app_data = WithSeparator(environment("APPDATA")) + kProgramFolder;
  return {app_data, app_data, false};
#else
  return {XdgFolder(environment, "XDG_CONFIG_HOME", ".config/") + kProgramFolder,
          XdgFolder(environment, "XDG_STATE_HOME", ".local/state/") + kProgramFolder, false};
#endif
}

DataFolders DataFoldersOf(const QString& executable_path) {
  const auto writable = [](const QString& folder) {
#ifdef Q_OS_WIN
    return QFileInfo(folder).isWritable();
#else
    // The access this user has (not the folder's bits: root may write a folder it does not own).
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
#endif
  };
  const auto environment = [](const char* name) { return qEnvironmentVariable(name); };
#ifdef PETLEHOD_INSTALL_BINDIR
  // The executable's path comes with its links resolved; so does the folder's when it is there.
  const QString bindir = QStringLiteral(PETLEHOD_INSTALL_BINDIR);
  const QString canonical = QDir(bindir).canonicalPath();
  const QString installed_folder = canonical.isEmpty() ? bindir : canonical;
#else
  const QString installed_folder;
#endif
  return DataFoldersFor(executable_path, writable, environment, installed_folder);
}

void MakeFolderOf(const QString& file_name) {
  QDir().mkpath(QFileInfo(file_name).absolutePath());
}

}  // namespace petlehod
