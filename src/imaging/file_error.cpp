#include "imaging/file_error.h"

#include <cstring>

std::string SystemErrorText(int error_number) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

void ThrowCannotOpen(const std::string& path, int error_number) {
  throw FileError("Cannot open file \"" + path + "\". " + SystemErrorText(error_number));
}
