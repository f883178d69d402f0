/*
 * Turns the settings file's text into values and back. SettingsFileNameOf derives the file's path;
 * ParseIntSetting and ParseBoolSetting parse stored text. Each SettingsHelper method opens a
 * ProfileFile for one call, on the caller's file or the program's own, then either reads text and
 * parses it or writes a decimal number or "Yes"/"No". Text that does not parse gives the caller's
 * default.
 */
#include "persistence/settings_helper.h"

#include <array>

#include "persistence/profile_file.h"

namespace petlehod {

namespace {

bool IsPathSeparator(QChar c) {
#ifdef Q_OS_WIN
  // On Windows a drive colon also ends the search for an extension, so "C:viewer" gives
  // "C:viewer.ini".
  return c == u'/' || c == u'\\' || c == u':';
#else
  return c == u'/';
#endif
}

// Gives -1 for a non-digit and for a digit not below `base`: in base 10, 'a' maps to 10 and is
// refused.
int DigitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int digit = -1;
  if (u >= u'0' && u <= u'9') digit = u - u'0';
  if (u >= u'a' && u <= u'f') digit = u - u'a' + 10;
  if (u >= u'A' && u <= u'F') digit = u - u'A' + 10;
  return digit < base ? digit : -1;
}

}  // namespace

QString SettingsFileNameOf(const QString& executable_path) {
  qsizetype i = executable_path.size() - 1;
  // The backward scan stops at the last dot or separator, whichever comes first. For
  // "/opt/my.tools/viewer" it stops at the last '/', so nothing is cut.
  while (i >= 0 && executable_path[i] != u'.' && !IsPathSeparator(executable_path[i]))
    --i;
  const bool has_extension = i >= 0 && executable_path[i] == u'.';
  return (has_extension ? executable_path.left(i) : executable_path) + QStringLiteral(".ini");
}

std::optional<std::int32_t> ParseIntSetting(QStringView text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && (text[i] == u' ' || text[i] == u'\t'))
    ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int base = 10;
  // "$1F", "x1F" and "0x1F" all give 31. A lone "0x" leaves no digits and gives none.
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // This also refuses empty text, blanks only, and a sign or prefix with nothing after it.
  if (i == n) return std::nullopt;  // no digits
  // The magnitude may reach 2^31 only for a negative number; stop as soon as it is beyond that.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checking after each digit keeps `magnitude` far inside int64: at most 2^31 · 16 + 15.
    if (magnitude > kLimit) return std::nullopt;
  }
  // "-2147483648" is accepted at exactly 2^31, but "2147483648" is not, so the cast always fits.
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<bool> ParseBoolSetting(QStringView text) {
  qsizetype begin = 0, end = text.size();
  // Codes up to 32 cover the space, tab, CR, LF and other control characters.
  while (begin < end && text[begin].unicode() <= 32)
    ++begin;
  while (end > begin && text[end - 1].unicode() <= 32)
    --end;
  QString word = text.mid(begin, end - begin).toString();
  for (QChar& c : word) {
    // Only ASCII letters are lowered, so "YES" matches while other letters stay as they are.
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() - u'A' + u'a');
  }
  static const std::array<const char16_t*, 5> kTrue = {u"true", u"yes", u"on", u"y", u"1"};
  static const std::array<const char16_t*, 5> kFalse = {u"false", u"no", u"off", u"n", u"0"};
  for (const char16_t* w : kTrue) {
    if (word == QStringView(w)) return true;
  }
  for (const char16_t* w : kFalse) {
    if (word == QStringView(w)) return false;
  }
  return std::nullopt;
}

int SettingsHelper::ReadIntSetting(const QString& file_name, const QString& section, const QString& key,
                                   int default_value) const {
  const QString text =
      ProfileFile(FileOrDefault(file_name)).ReadString(section, key, QString::number(default_value));
  return ParseIntSetting(text).value_or(default_value);
}

void SettingsHelper::WriteIntSetting(const QString& file_name, const QString& section, const QString& key,
                                     int value) const {
  ProfileFile(FileOrDefault(file_name)).WriteString(section, key, QString::number(value));
}

bool SettingsHelper::ReadBoolSetting(const QString& file_name, const QString& section, const QString& key,
                                     bool default_value) const {
  // An empty default parses to none, so a missing key also ends in `default_value`.
  const QString text = ProfileFile(FileOrDefault(file_name)).ReadString(section, key, QString());
  return ParseBoolSetting(text).value_or(default_value);
}

void SettingsHelper::WriteBoolSetting(const QString& file_name, const QString& section, const QString& key,
                                      bool value) const {
  ProfileFile(FileOrDefault(file_name))
      .WriteString(section, key, value ? QStringLiteral("Yes") : QStringLiteral("No"));
}

std::optional<int> SettingsHelper::ReadStoredInt(const QString& section, const QString& key) const {
  // There is no default here: a missing or malformed value gives none, so callers can tell absence
  // from a stored value.
  return ParseIntSetting(ProfileFile(settings_file_name_).ReadString(section, key, QString()));
}

}  // namespace petlehod
