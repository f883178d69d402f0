// File names on this system are bytes, most of them UTF-8 but not all: a chart copied from an old archive
// may be named in Windows-1251 or Latin-1. The program holds paths as QString; these carry any name through
// it and back to the same bytes, and say what a name shows.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace petlehod {

// The path for the program's texts. Each byte that is no part of valid UTF-8 is kept as one of the code
// points U+DC80 … U+DCFF (a lone surrogate, which no valid text holds), so NativePath gives it back.
QString PathFromNative(std::string_view bytes);

// The bytes of `path` for the system: UTF-8, with the kept bytes restored.
std::string NativePath(const QString& path);

// As NativePath, of the path made absolute against the working folder.
std::string NativeAbsolutePath(const QString& path);

// The path as a person reads it: kept bytes of two or more in a row, all letters of Windows-1251's Cyrillic,
// are read as such ("Схема"); the others as Latin-1 ("café").
QString ShownPath(const QString& path);

// What lies at a path, looked at without opening it (links followed).
enum class PathKind {
  kRegular,
  kFolder,
  kOther,        // a pipe, a device, a socket
  kMissing,      // nothing there, or a part of the path is no folder
  kNameTooLong,  // the path or one of its names is longer than the system takes
  kNoAccess,     // a folder on the way may not be searched
  kUnreachable,  // any other failure
};
PathKind KindOfPath(const std::string& native);

}  // namespace petlehod
