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
#include "imaging/whole_file.h"
#include "persistence/profile_text.h"
#include "persistence/replace_file.h"

namespace petlehod {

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

std::string_view Text(const FileBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data.get()), bytes.size};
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
  // A settings file is a few hundred bytes; of one grown absurdly large only the start is looked at, so that
  // a look-up never costs the memory and the time of reading it all.
  FileBytes bytes;
  ReadFileOptions options;
  options.limit = kMaxReadLength;
  if (!ReadWholeFile(QFile::encodeName(file_name_).toStdString(), bytes, options).ok()) return default_value;
  const std::optional<std::string> value = FindProfileValue(Text(bytes), Utf8(section), Utf8(key));
  if (!value) return default_value;
  return QString::fromUtf8(*value).left(kMaxValueLength);
}

void ProfileFile::WriteString(const QString& section, const QString& key, const QString& value) const {
  const std::string path = QFile::encodeName(file_name_).toStdString();
  // Opening for reading and writing at once reads what is to be kept and checks that the file may be
  // written, which the replacement alone would not: a rename asks only for the folder's permission.
  FileBytes bytes;
  const ReadFileResult read = ReadWholeFile(path, bytes, {.for_writing = true});
  if (!read.ok() && read.error_number != ENOENT) throw FileError(UnableToWrite());
  const std::string text = SetProfileValue(Text(bytes), Utf8(section), Utf8(key), Utf8(value));
  // A file that already holds the value is left alone: most values of a save are unchanged, and each
  // replacement costs a rename, which makes the file system write the new content out. Its folder must
  // still allow the replacement, so that a settings file that can no longer follow the user's changes
  // is reported at every save, not only at those that change something.
  if (read.ok() && text == Text(bytes)) {
    if (!FolderAllowsReplacing(path)) throw FileError(UnableToWrite());
    return;
  }
  if (!ReplaceFile(path, text, FileSync::kNone).ok()) throw FileError(UnableToWrite());
}

}  // namespace petlehod
