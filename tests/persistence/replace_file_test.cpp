#include "persistence/replace_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "support/temp_folder.h"

using namespace petlehod;

namespace {

// The number of a process that has ended.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(ReplaceFile, OnlyOurOwnTemporariesOfEndedProcessesAreRemoved) {
  TempFolder folder;
  const QString dead = QString::number(EndedProcess());
  const QString mine = QString::number(::getpid());
  const struct {
    QString name;
    bool removed;
  } files[] = {
      {".state.data." + dead + ".0", true},     // a save killed mid-way
      {".petlehod.ini." + dead + ".12", true},  // the settings file's
      {".state.data." + mine + ".0", false},    // this process's own, maybe being written
      {".state.data.1.0", false},               // a process that still runs
      {".notes.txt." + dead + ".0", false},     // not one of our files
      {"state.data", false},                    // the file itself
      {".state.data.x.0", false},               // not our pattern
      {".state.data." + dead + ".", false},
  };
  for (const auto& f : files) {
    QFile file(folder.Path(f.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QDir().mkdir(folder.Path(".state.data." + dead + ".1")));  // a folder is never removed
  const int removed = RemoveStaleTemporaries(
      QFile::encodeName(folder.Root()).toStdString(),
      [](std::string_view name) { return name == "state.data" || name == "petlehod.ini"; });
  EXPECT_EQ(removed, 2);
  for (const auto& f : files)
    EXPECT_EQ(QFile::exists(folder.Path(f.name)), !f.removed) << f.name.toStdString();
  EXPECT_TRUE(QFileInfo(folder.Path(".state.data." + dead + ".1")).isDir());
  EXPECT_EQ(RemoveStaleTemporaries("/no/such/folder", [](std::string_view) { return true; }), 0);
}

// The file's bytes, or "-" when there is none.
std::string Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "-";
}

TEST(ReplaceFile, LinkingKeepsTheFileWrittenUnderASecondNameOrNothing) {
  const struct {
    const char* name;
    bool replaced_since;  // another file renamed over the one written before the link
    bool target_there;    // the second name already names a file
    bool target_folder;   // the second name's folder exists
    bool linked;
    const char* target_after;
  } cases[] = {
      {"a new second name", false, false, true, true, "written"},
      {"over an old file", false, true, true, true, "written"},
      {"the file replaced since", true, false, true, false, "-"},
      {"the file replaced since, old file kept", true, true, true, false, "old"},
      {"no such folder", false, false, false, false, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = QFile::encodeName(folder.Path("state.data")).toStdString();
    FileIdentity identity;
    const std::string_view written = "written";
    ASSERT_TRUE(
        ReplaceFile(path, std::span<const std::string_view>(&written, 1), {}, FileSync::kNone, &identity).ok());
    if (c.replaced_since) {
      ASSERT_TRUE(ReplaceFile(path, "later", FileSync::kNone).ok());
    }
    if (c.target_folder) {
      ASSERT_TRUE(QDir().mkdir(folder.Path("places")));
    }
    const QString target = folder.Path(c.target_folder ? "places/a.data" : "none/a.data");
    if (c.target_there) {
      ASSERT_TRUE(ReplaceFile(QFile::encodeName(target).toStdString(), "old", FileSync::kNone).ok());
    }
    EXPECT_EQ(LinkFileAs(path, identity, QFile::encodeName(target).toStdString()), c.linked);
    EXPECT_EQ(Contents(target), c.target_after);
    // No temporary name is left behind.
    EXPECT_EQ(QDir(folder.Path("places")).entryList(QDir::Files | QDir::Hidden).size(),
              c.target_there || c.linked ? 1 : 0);
    // The first name's file replaced later leaves the second name's as it was.
    ASSERT_TRUE(ReplaceFile(path, "next save", FileSync::kNone).ok());
    EXPECT_EQ(Contents(target), c.target_after);
  }
}

}  // namespace
