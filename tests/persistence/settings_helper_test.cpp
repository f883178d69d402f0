#include "persistence/settings_helper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/fuzz_corpus.h"

using namespace petlehod;

namespace {

TEST(SettingsFileName, ExtensionOfTheExecutableReplaced) {
  const struct {
    const char* executable;
    const char* settings;
  } cases[] = {
      {"/opt/tools/petlehod", "/opt/tools/petlehod.ini"},
      {"/opt/tools/viewer.bin", "/opt/tools/viewer.ini"},
      {"/opt/my.tools/viewer", "/opt/my.tools/viewer.ini"},       // a dot in a folder's name is no extension
      {"/opt/tools/viewer.tar.gz", "/opt/tools/viewer.tar.ini"},  // only the last extension goes
      {"/opt/tools/viewer.", "/opt/tools/viewer.ini"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SettingsFileNameOf(c.executable), c.settings) << c.executable;
}

TEST(ReadIntSetting, Parsing) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"734", 734},
      {"-20", -20},
      {"+20", 20},
      {"  \t15", 15},  // leading blanks
      {"007", 7},
      {"$1F", 31},  // hexadecimal after "$", "x" or "0x", letters in either case
      {"x1f", 31},
      {"0X1F", 31},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-$80000000", -2147483647 - 1},
      {"2147483648", std::nullopt},  // beyond 32 bits
      {"$80000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12 ", std::nullopt},  // nothing may follow the digits
      {"12px", std::nullopt},
      {"1.5", std::nullopt},
      {"- 5", std::nullopt},
      {"+-5", std::nullopt},
      {"00x10", std::nullopt},
      {"$G", std::nullopt},
      {"abc", std::nullopt},
      {"١٢", std::nullopt},  // digits of other scripts are not digits here
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIntSetting(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
    AddToFuzzCorpus("profile", "integer_" + std::to_string(++n),
                    ProfileFuzzInput("selection", "x1", c.text, std::string("[selection]\nx1=") + c.text));
  }
}

TEST(ReadBoolSetting, Parsing) {
  const struct {
    const char* text;
    std::optional<bool> value;
  } cases[] = {
      {"Yes", true},
      {"No", false},
      {"true", true},
      {" TRUE ", true},
      {"\t\x01on\x1f", true},  // codes 0 to 32 stripped at both ends
      {"y", true},
      {"1", true},
      {"FALSE", false},
      {"off", false},
      {"N", false},
      {"0", false},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"yes please", std::nullopt},
      {"2", std::nullopt},
      {"t", std::nullopt},
      {"\xC2\xA0yes", std::nullopt},  // a no-break space is not stripped
      {"YÉS", std::nullopt},          // only A to Z are lowered
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBoolSetting(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
    AddToFuzzCorpus(
        "profile", "boolean_" + std::to_string(++n),
        ProfileFuzzInput("common", "maximized", c.text, std::string("[common]\nmaximized=") + c.text));
  }
}

// The helper on a file: defaults for what is missing or malformed, the written forms, and the empty name
// standing for the program's own file.
TEST(SettingsHelper, ReadsDefaultsAndWritesTheProgramsForms) {
  QTemporaryDir dir;
  const QString own = QDir(dir.path()).filePath("petlehod.ini");
  const QString other = QDir(dir.path()).filePath("other.ini");
  const SettingsHelper settings(own);

  EXPECT_EQ(settings.ReadIntSetting({}, "common", "width", 734), 734);
  EXPECT_TRUE(settings.ReadBoolSetting({}, "common", "maximized", true));
  EXPECT_FALSE(QFile::exists(own));

  settings.WriteIntSetting({}, "common", "width", -5);
  settings.WriteBoolSetting({}, "common", "maximized", true);
  settings.WriteBoolSetting(other, "common", "maximized", false);
  settings.WriteIntSetting(other, "common", "width", 2147483647);
  QFile file(own);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "[common]\nwidth=-5\nmaximized=Yes\n");
  EXPECT_EQ(settings.ReadIntSetting({}, "common", "width", 0), -5);
  EXPECT_TRUE(settings.ReadBoolSetting({}, "common", "maximized", false));
  EXPECT_EQ(settings.ReadIntSetting(other, "common", "width", 0), 2147483647);
  EXPECT_FALSE(settings.ReadBoolSetting(other, "common", "maximized", true));

  // A value that does not parse: the default.
  settings.WriteBoolSetting({}, "common", "width", false);
  EXPECT_EQ(settings.ReadIntSetting({}, "common", "width", 99), 99);
  EXPECT_TRUE(settings.ReadBoolSetting({}, "common", "nothing", true));
}

}  // namespace
