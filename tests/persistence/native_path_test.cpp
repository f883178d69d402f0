// File names as bytes: any name comes back to the same bytes, and is shown as it was meant.
#include "persistence/native_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <string>

#include "support/temp_folder.h"

using namespace petlehod;

namespace {

// Each case goes from bytes to the held QString and back. NativePath must return exactly the bytes
// PathFromNative was given, whether or not they are valid UTF-8, so no two names can end up as the
// same path.
TEST(NativePath, AnyBytesComeBackAndValidTextStaysText) {
  const struct {
    std::string bytes;
    QString path;  // what the program holds; empty: only the way back is checked
  } cases[] = {
      {"/home/вязание/схема 1.png", QString::fromUtf8("/home/вязание/схема 1.png")},
      {"\xF0\x9F\xA7\xB6.jpg", QString::fromUtf8("\xF0\x9F\xA7\xB6.jpg")},  // beyond the 16-bit plane
      {"/charts/\xD1\xF5\xE5\xEC\xE0.png", {}},                              // Windows-1251
      {"caf\xE9.png", {}},                                                   // Latin-1
      {"\xC0\xAF overlong", {}},
      {"\xED\xA0\x80 surrogate", {}},
      {"\xF4\x90\x80\x80 beyond U+10FFFF", {}},
      {"cut \xE2\x82", {}},
      {"\xFF\xFE", {}},
      {"\xE2\x82\xAC\x80 euro, then a stray byte", {}},
      {"\xF0\x93\x93\x93 a character whose second half looks like a kept byte", {}},
      {"\xF0\xF0\x93\x93\x93\xD3", {}},
  };
  for (const auto& c : cases) {
    // For valid UTF-8 the held path must equal the decoded text, so readable names stay readable.
    // For the other cases only the way back is checked, and the held form is left to
    // PathFromNative.
    const QString path = PathFromNative(c.bytes);
    if (!c.path.isEmpty()) EXPECT_EQ(path, c.path) << c.bytes;
    EXPECT_EQ(NativePath(path), c.bytes) << c.bytes;
  }
  // An ASCII letter plus one stray byte gives two UTF-16 units, so a kept byte is never spread
  // over several units or joined with its neighbour.
  EXPECT_EQ(PathFromNative("a\xE9").size(), 2);  // one code point per stray byte
}

// ShownPath turns the held form of kept bytes into text for display. The expected strings fix
// which reading wins when letters surround the bytes, when a byte stands alone, and when there are
// no letters. Plain ASCII must pass through unchanged.
TEST(NativePath, ShownAsTheOldEncodingsMeantThem) {
  const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"\xD1\xF5\xE5\xEC\xE0 \xB8\xEB\xEA\xE8.png", "Схема ёлки.png"},
      {"caf\xE9.png", "café.png"},
      {"\xC9t\xE9", "Été"},                 // single bytes between letters: Latin-1
      {"\xE9\x41", "éA"},                   // one byte alone
      {"x\x85\x95", "x\xEF\xBF\xBD\xEF\xBF\xBD"},  // no letters: the replacement character
      {"ok.png", "ok.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShownPath(PathFromNative(c.bytes)), QString::fromUtf8(c.shown)) << c.bytes;
}

TEST(NativePath, KindsOfWhatLiesAtAPath) {
  TempFolder folder;
  // encodeName gives the native bytes that KindOfPath takes, so the cases below are built as
  // bytes.
  const std::string root = QFile::encodeName(folder.Root()).toStdString();
  const std::string file = QFile::encodeName(folder.WritePng("a.png", 2, 2)).toStdString();
  // The link points at a regular file and the dangling link at a name that is never made, so the
  // cases can show that KindOfPath follows links.
  ASSERT_EQ(::symlink(file.c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/nothing").c_str(), (root + "/dangling").c_str()), 0);
  // A fifo is neither file nor folder, so it must come out as kOther, like the device further
  // down.
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    PathKind kind;
  } cases[] = {
      {file, PathKind::kRegular},
      {root + "/link", PathKind::kRegular},
      {root + "/dangling", PathKind::kMissing},
      {root + "/nothing", PathKind::kMissing},
      {file + "/below", PathKind::kMissing},
      {root, PathKind::kFolder},
      {root + "/fifo", PathKind::kOther},
      {"/dev/null", PathKind::kOther},
      {root + "/" + std::string(300, 'x'), PathKind::kNameTooLong},
      {std::string(5000, '/') + "x", PathKind::kNameTooLong},
  };
  // Paths are cut to 80 characters in failure messages, because one case is over 5000 characters
  // long.
  for (const auto& c : cases)
    EXPECT_EQ(KindOfPath(c.path), c.kind) << c.path.substr(0, 80);
}

}  // namespace
