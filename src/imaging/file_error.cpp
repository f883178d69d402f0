#include "imaging/file_error.h"

#include <cstring>

namespace petlehod {

std::string SystemErrorText(int error_number) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

void ThrowFileError(std::string_view what, const std::string& path, int error_number) {
  throw FileError(std::string(what) + " \"" + path + "\". " + SystemErrorText(error_number));
}

void ThrowCannotOpen(const std::string& path, int error_number) {
  ThrowFileError("Cannot open file", path, error_number);
}

}  // namespace petlehod
