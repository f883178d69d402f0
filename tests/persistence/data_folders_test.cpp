/*
 * Checks how DataFoldersFor picks the settings and state folders. A copy whose executable folder
 * is writable, and is not the installed folder, keeps both beside the executable. Otherwise the
 * folders come from XDG_CONFIG_HOME and XDG_STATE_HOME when those are absolute, or else from
 * HOME's .config and .local/state, each with petlehod/ appended. A second test checks that
 * MakeFolderOf creates the missing parent folders of a file.
 */
#include "persistence/data_folders.h"

#include <gtest/gtest.h>

#include <QFile>
#include <map>
#include <string>

#include "support/temp_folder.h"

using namespace petlehod;

namespace {

TEST(DataFolders, BesideAWritableExecutableElseInTheUsersFolders) {
  const struct {
    const char* what;
    bool writable;
    QString installed_folder;  // where the build installs the program
    std::map<std::string, QString> environment;
    QString settings, state;
  } cases[] = {
      {"a portable copy", true, "", {{"HOME", "/home/u"}}, "/opt/p/", "/opt/p/"},
      {"installed, no XDG variables", false, "", {{"HOME", "/home/u"}}, "/home/u/.config/petlehod/",
       "/home/u/.local/state/petlehod/"},
      {"installed, XDG variables", false, "",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/st/"}}, "/cfg/petlehod/",
       "/st/petlehod/"},
      {"a relative XDG variable is ignored", false, "",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", ""}}, "/home/u/.config/petlehod/",
       "/home/u/.local/state/petlehod/"},
      // Root may write the installed copy's folder: its files still go to the user's folders.
      {"the installed folder, writable", true, "/opt/p", {{"HOME", "/root"}}, "/root/.config/petlehod/",
       "/root/.local/state/petlehod/"},
      {"the installed folder with its separator", true, "/opt/p/", {{"HOME", "/root"}},
       "/root/.config/petlehod/", "/root/.local/state/petlehod/"},
      {"a writable copy elsewhere is portable", true, "/opt", {{"HOME", "/home/u"}}, "/opt/p/", "/opt/p/"},
  };
  for (const auto& c : cases) {
    // The writability probe answers true only for "/opt/p/", so DataFoldersFor must ask with the
    // trailing separator. The environment lookup returns a null QString for any name the case
    // leaves out.
    const DataFolders f = DataFoldersFor(
        "/opt/p/viewer", [&](const QString& folder) { return c.writable && folder == "/opt/p/"; },
        [&](const char* name) {
          const auto it = c.environment.find(name);
          return it == c.environment.end() ? QString() : it->second;
        },
        c.installed_folder);
    EXPECT_EQ(f.settings_folder, c.settings) << c.what;
    EXPECT_EQ(f.state_folder, c.state) << c.what;
    // The portable flag must be set exactly when the settings sit beside the executable.
    EXPECT_EQ(f.portable, c.settings == "/opt/p/") << c.what;
    // The settings file keeps the executable's name.
    EXPECT_EQ(f.SettingsFileName("/opt/p/viewer"), c.settings + "viewer.ini") << c.what;
    // The places folder lies under the state folder, so a portable copy keeps it beside the
    // executable too.
    EXPECT_EQ(f.PlacesFolder(), c.state + "places/") << c.what;
  }
}

// Three levels (a, b, petlehod) are missing. The open for writing can only succeed if MakeFolderOf
// created every one of them.
TEST(DataFolders, TheUsersFoldersAreMadeOnFirstNeed) {
  TempFolder folder;
  const QString file = folder.Path("a/b/petlehod/state.data");
  MakeFolderOf(file);
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace
