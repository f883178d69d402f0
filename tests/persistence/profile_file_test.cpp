#include "persistence/profile_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>

#include "imaging/file_error.h"
#include "persistence/profile_text.h"
#include "support/fuzz_corpus.h"
#include "support/no_read_override.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

// A file as a person might leave it: a comment, names in odd case, blanks around a value, an empty value,
// a comment and a blank line at the end of a section, and a last line without its line ending.
const std::string kEdited =
    "; Petlehod\n"
    "[Common]\n"
    "  Width = 800  \n"
    "left=\n"
    "; the band\n"
    "\n"
    "[SELECTION]\n"
    "X1=7";

TEST(ProfileText, FindsValues) {
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"common", "width", "800"},  // case of names ignored, blanks around the value dropped
      {"COMMON", "WIDTH", "800"},           {"common", "left", ""},
      {"common", "top", std::nullopt},      {"selection", "x1", "7"},
      {"selection", "width", std::nullopt},  // keys belong to their own section
      {"Petlehod", "x1", std::nullopt},     {"common", "; the band", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindProfileValue(kEdited, c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(ProfileText, WritesOneValueAndKeepsEveryOtherByte) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
  } cases[] = {
      {"COMMON", "WIDTH", "734",  // replaced where it stands
       "; Petlehod\n[Common]\n  Width = 734  \nleft=\n; the band\n\n[SELECTION]\nX1=7"},
      {"common", "left", "-5",
       "; Petlehod\n[Common]\n  Width = 800  \nleft=-5\n; the band\n\n[SELECTION]\nX1=7"},
      {"common", "top", "9",  // after the section's last key
       "; Petlehod\n[Common]\n  Width = 800  \nleft=\ntop=9\n; the band\n\n[SELECTION]\nX1=7"},
      {"selection", "y1", "3",  // after a last line that had no line ending
       "; Petlehod\n[Common]\n  Width = 800  \nleft=\n; the band\n\n[SELECTION]\nX1=7\ny1=3\n"},
      {"view", "zoom", "100",  // a new section at the end
       "; Petlehod\n[Common]\n  Width = 800  \nleft=\n; the band\n\n[SELECTION]\nX1=7\n[view]\nzoom=100\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(SetProfileValue(kEdited, c.section, c.key, c.value), c.expected) << c.section << "/" << c.key;
    AddToFuzzCorpus("profile", "edited_" + std::to_string(++n),
                    ProfileFuzzInput(c.section, c.key, c.value, kEdited));
  }
}

TEST(ProfileText, OddFiles) {
  const struct {
    std::string text;
    std::optional<std::string> read;  // (a, k) before the write
    std::string written;              // after writing (a, k) := 5
  } cases[] = {
      {"", std::nullopt, "[a]\nk=5\n"},
      {"[a]\nk=1", "1", "[a]\nk=5"},
      {"[a]\r\nj=1\r\n", std::nullopt, "[a]\r\nj=1\r\nk=5\r\n"},  // new lines end like the file's
      {"[a\nk=1\n", std::nullopt, "[a\nk=1\n[a]\nk=5\n"},         // "[a" without "]" opens no section
      {"[a]\nk=1\n[a]\nk=2\n", "1", "[a]\nk=5\n[a]\nk=2\n"},      // the first of two counts
      {"[ a ]\n k =1\n", "1", "[ a ]\n k =5\n"},
      {"[a]\nk\n", std::nullopt, "[a]\nk=5\nk\n"},  // a line without "=" holds no value
      {"[a]\nk=1=2\n", "1=2", "[a]\nk=5\n"},
      {"[a]\nk=  \n", "", "[a]\nk=5  \n"},
      {"\xEF\xBB\xBF[a]\nk=1\n", "1", "\xEF\xBB\xBF[a]\nk=5\n"},  // a byte order mark is kept
      {"k=1\n[b]\n", std::nullopt, "k=1\n[b]\n[a]\nk=5\n"},       // a key before any section is in none
      {"[a]\n;k=1\n", std::nullopt, "[a]\nk=5\n;k=1\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    AddToFuzzCorpus("profile", "odd_" + std::to_string(++n), ProfileFuzzInput("a", "k", "5", c.text));
    EXPECT_EQ(FindProfileValue(c.text, "a", "k"), c.read) << c.text;
    EXPECT_EQ(SetProfileValue(c.text, "a", "k", "5"), c.written) << c.text;
  }
}

std::string Contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll().toStdString();
}

void Put(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

QStringList FolderEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class ProfileFileTest : public testing::Test {
 protected:
  TempFolder folder_;
  QString path_ = folder_.Path("petlehod.ini");
  ProfileFile file_{path_};
  const std::string unable_ = "Unable to write to " + path_.toStdString();

  // Writing the value must fail with the error, leaving the file's bytes and the folder as they were.
  void ExpectRefused(const std::string& before, const QString& value = "734") {
    try {
      file_.WriteString("common", "width", value);
      ADD_FAILURE() << "no error raised";
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), unable_);
    }
    EXPECT_EQ(Contents(path_), before);
    EXPECT_EQ(FolderEntries(folder_.Root()), QStringList{"petlehod.ini"});
  }
};

TEST_F(ProfileFileTest, ReadingCreatesNothingAndEveryCallSeesTheFileAsItIsNow) {
  EXPECT_EQ(file_.ReadString("common", "width", "d"), "d");
  EXPECT_FALSE(QFile::exists(path_));

  file_.WriteString("common", "width", "734");
  EXPECT_EQ(Contents(path_), "[common]\nwidth=734\n");
  Put(path_, "[common]\nwidth=800\n");  // changed by someone else
  EXPECT_EQ(file_.ReadString("common", "width", "d"), "800");
  QFile::remove(path_);
  EXPECT_EQ(file_.ReadString("common", "width", "d"), "d");
  file_.WriteString("common", "height", "362");
  EXPECT_EQ(Contents(path_), "[common]\nheight=362\n");
}

TEST_F(ProfileFileTest, LongValuesAreCutWhenRead) {
  Put(path_, "[a]\nk=" + std::string(2047, '7') + "\nj=" + std::string(5000, '8') + "9\n");
  EXPECT_EQ(file_.ReadString("a", "k", {}).size(), 2047);
  EXPECT_EQ(file_.ReadString("a", "j", {}), QString(2047, u'8'));
}

TEST_F(ProfileFileTest, OfAnAbsurdlyLargeFileOnlyTheFirstMebibyteIsRead) {
  const std::string filler = "; " + std::string(ProfileFile::kMaxReadLength, 'x') + "\n";
  Put(path_, "[common]\nwidth=800\n" + filler + "height=600\n");
  EXPECT_EQ(file_.ReadString("common", "width", "d"), "800");
  EXPECT_EQ(file_.ReadString("common", "height", "d"), "d");
  // Writing keeps every byte, the ones beyond too.
  file_.WriteString("common", "left", "5");
  EXPECT_TRUE(Contents(path_).ends_with("height=600\nleft=5\n"));
}

TEST_F(ProfileFileTest, UnreadableFileReadsAsDefaults) {
  Put(path_, "[common]\nwidth=800\n");
  ASSERT_EQ(::chmod(path_.toLocal8Bit().constData(), 0), 0);
  NoReadOverride no_override;
  EXPECT_EQ(file_.ReadString("common", "width", "d"), "d");
}

TEST_F(ProfileFileTest, ReadOnlyFileOrFolderRefusesTheWrite) {
  const std::string before = "[common]\nwidth=800\n";
  Put(path_, before);
  const QByteArray file = path_.toLocal8Bit();
  const QByteArray folder = folder_.Root().toLocal8Bit();
  // Root writes where it likes; the guard subjects this process to the permission bits like anyone else.
  NoReadOverride no_override;

  ASSERT_EQ(::chmod(file.constData(), 0444), 0);
  ExpectRefused(before);         // a rename over it would succeed: the file itself must be checked
  ExpectRefused(before, "800");  // even when it already holds the value

  ASSERT_EQ(::chmod(file.constData(), 0644), 0);
  ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
  ExpectRefused(before);         // the file may be written, but no new one can be made beside it
  ExpectRefused(before, "800");  // nor when nothing changes: the next change could not be kept either
  ASSERT_EQ(::chmod(folder.constData(), 0755), 0);

  file_.WriteString("common", "width", "734");
  EXPECT_EQ(Contents(path_), "[common]\nwidth=734\n");
}

TEST_F(ProfileFileTest, FailedWriteLeavesTheOldFile) {
  // A full disk, as the limit on file sizes makes it: the write of the new content comes up short.
  const std::string before = "[common]\nwidth=800\n";
  Put(path_, before);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved_action), 0);
  rlimit saved_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  const rlimit small{8, saved_limit.rlim_max};  // room for a part of the new content only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ExpectRefused(before);
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved_action, nullptr);
}

TEST_F(ProfileFileTest, KeepsThePermissionsAndFollowsALink) {
  Put(path_, "[common]\nwidth=800\n");
  ASSERT_EQ(::chmod(path_.toLocal8Bit().constData(), 0640), 0);
  file_.WriteString("common", "width", "734");
  struct stat info {};
  ASSERT_EQ(::stat(path_.toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A settings file that is a link to another file: the other file changes, the link stays.
  const QString link = folder_.Path("linked.ini");
  ASSERT_TRUE(QFile::link(path_, link));
  ProfileFile(link).WriteString("common", "height", "362");
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(Contents(path_), "[common]\nwidth=734\nheight=362\n");
}

}  // namespace
