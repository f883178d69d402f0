#include "persistence/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "imaging/file_error.h"
#include "persistence/profile_text.h"
#include "persistence/replace_file.h"

namespace {

// Whether a new file can be made in the folder of `path` (of the file a link there points to) and renamed
// over it: what replacing the file needs of its folder.
bool FolderAllowsReplacing(const std::string& path) {
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) target = real.get();
  }
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Reads the whole file from an open descriptor; none when a read fails.
std::optional<std::string> ReadAll(int fd) {
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Opens the file with `flags` and reads it whole; none, with `error` set to the errno, when that fails.
std::optional<std::string> ReadWhole(const std::string& path, int flags, int& error) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::optional<std::string> bytes = ReadAll(fd);
  if (!bytes) error = errno;
  ::close(fd);
  return bytes;
}

std::string Utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

std::string ProfileFile::UnableToWrite() const {
  return "Unable to write to " + Utf8(QFileInfo(file_name_).absoluteFilePath());
}

QString ProfileFile::ReadString(const QString& section, const QString& key,
                                const QString& default_value) const {
  int error = 0;
  const std::optional<std::string> bytes =
      ReadWhole(QFile::encodeName(file_name_).toStdString(), O_RDONLY, error);
  if (!bytes) return default_value;
  const std::optional<std::string> value = FindProfileValue(*bytes, Utf8(section), Utf8(key));
  if (!value) return default_value;
  return QString::fromUtf8(*value).left(kMaxValueLength);
}

void ProfileFile::WriteString(const QString& section, const QString& key, const QString& value) const {
  const std::string path = QFile::encodeName(file_name_).toStdString();
  // Opening for reading and writing at once reads what is to be kept and checks that the file may be
  // written, which the replacement alone would not: a rename asks only for the folder's permission.
  int error = 0;
  const std::optional<std::string> bytes = ReadWhole(path, O_RDWR, error);
  if (!bytes && error != ENOENT) throw FileError(UnableToWrite());
  const std::string text = SetProfileValue(bytes.value_or(""), Utf8(section), Utf8(key), Utf8(value));
  // A file that already holds the value is left alone: most values of a save are unchanged, and each
  // replacement costs a rename, which makes the file system write the new content out. Its folder must
  // still allow the replacement, so that a settings file that can no longer follow the user's changes
  // is reported at every save, not only at those that change something.
  if (bytes && text == *bytes) {
    if (!FolderAllowsReplacing(path)) throw FileError(UnableToWrite());
    return;
  }
  if (!ReplaceFile(path, text, FileSync::kNone).ok()) throw FileError(UnableToWrite());
}
