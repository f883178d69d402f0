// A profile (INI) file on disk, read and written one value at a time. Making the object touches no file;
// each call opens the file, does its one read or write and lets the file go again, so another program's
// changes between two calls are seen, and nothing is cached.
#pragma once

#include <QString>
#include <cstddef>
#include <string>

namespace petlehod {

class ProfileFile {
 public:
  // Values longer than this are cut when read.
  static constexpr int kMaxValueLength = 2047;
  // Reading looks at a file's first bytes only, up to this many.
  static constexpr std::size_t kMaxReadLength = 1 << 20;

  explicit ProfileFile(QString file_name) : file_name_(std::move(file_name)) {}

  const QString& FileName() const { return file_name_; }

  // The value of (section, key), or `default_value` when the file, the section or the key is missing or
  // the file cannot be read. Never creates the file, never fails.
  QString ReadString(const QString& section, const QString& key, const QString& default_value) const;

  // Sets (section, key) to the value, creating the file, the section or the key as needed (see
  // SetProfileValue); the rest of the file stays byte for byte. The file is replaced as a whole, so a
  // failure leaves it as it was; a file that already holds the value is not rewritten. Throws
  // FileError("Unable to write to <path>") when the file is not writable, or when a new file cannot be
  // made in its folder or written.
  void WriteString(const QString& section, const QString& key, const QString& value) const;

 private:
  std::string UnableToWrite() const;

  QString file_name_;
};

}  // namespace petlehod
