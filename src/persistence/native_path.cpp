#include "persistence/native_path.h"

#include <sys/stat.h>

#include <QDir>
#include <cerrno>

namespace petlehod {

namespace {

constexpr char16_t kKeptByteBase = 0xDC00;  // a kept byte b ≥ 0x80 is U+DC00 + b

// Whether the code unit at `i` is a kept byte: in U+DC80 … U+DCFF and not the second half of a character
// beyond U+FFFF (whose low surrogate may lie in the same range).
bool IsKeptByte(const QString& path, qsizetype i) {
  const char16_t c = path[i].unicode();
  return c >= kKeptByteBase + 0x80 && c <= kKeptByteBase + 0xFF && !(i > 0 && path[i - 1].isHighSurrogate());
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when none starts there. Overlong forms,
// surrogates and code points beyond U+10FFFF are not valid.
std::size_t ValidSequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

// Windows-1251's letters: А … я at 0xC0 … 0xFF, Ё and ё at 0xA8 and 0xB8.
bool IsCyrillicLetter(unsigned char b) {
  return b >= 0xC0 || b == 0xA8 || b == 0xB8;
}
char16_t CyrillicLetter(unsigned char b) {
  if (b == 0xA8) return u'Ё';
  if (b == 0xB8) return u'ё';
  return static_cast<char16_t>(u'А' + (b - 0xC0));
}

}  // namespace

QString PathFromNative(std::string_view bytes) {
  QString path;
  path.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    std::size_t n = ValidSequence(bytes);
    if (n == 0) {
      path.append(QChar(static_cast<char16_t>(kKeptByteBase + static_cast<unsigned char>(bytes[0]))));
      n = 1;
    } else {
      path.append(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(n)));
    }
    bytes.remove_prefix(n);
  }
  return path;
}

std::string NativePath(const QString& path) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(path.size()));
  qsizetype start = 0;  // of the run of text since the last kept byte
  const auto flush = [&](qsizetype end) {
    bytes += path.mid(start, end - start).toUtf8().toStdString();
  };
  for (qsizetype i = 0; i < path.size(); ++i) {
    if (!IsKeptByte(path, i)) continue;
    flush(i);
    bytes += static_cast<char>(path[i].unicode() - kKeptByteBase);
    start = i + 1;
  }
  flush(path.size());
  return bytes;
}

std::string NativeAbsolutePath(const QString& path) {
  // Made absolute as text: a name of kept bytes must not go to the system in another encoding first.
  return NativePath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

QString ShownPath(const QString& path) {
  QString shown;
  shown.reserve(path.size());
  for (qsizetype i = 0; i < path.size();) {
    if (!IsKeptByte(path, i)) {
      shown.append(path[i++]);
      continue;
    }
    qsizetype end = i;
    bool cyrillic = true;
    while (end < path.size() && IsKeptByte(path, end)) {
      cyrillic = cyrillic && IsCyrillicLetter(static_cast<unsigned char>(path[end].unicode() - kKeptByteBase));
      ++end;
    }
    cyrillic = cyrillic && end - i >= 2;
    for (; i < end; ++i) {
      const auto b = static_cast<unsigned char>(path[i].unicode() - kKeptByteBase);
      // Latin-1's 0x80 … 0x9F are control characters: shown as the replacement character.
      shown.append(cyrillic ? QChar(CyrillicLetter(b)) : b < 0xA0 ? QChar(QChar::ReplacementCharacter) : QChar(b));
    }
  }
  return shown;
}

PathKind KindOfPath(const std::string& native) {
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return PathKind::kMissing;
      case ENAMETOOLONG:
        return PathKind::kNameTooLong;
      case EACCES:
        return PathKind::kNoAccess;
      default:
        return PathKind::kUnreachable;
    }
  }
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

}  // namespace petlehod
