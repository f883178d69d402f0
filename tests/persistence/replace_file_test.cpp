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

}  // namespace
