// The one error type of the program's file and platform layers. Its text is what the user reads in the error
// box, e.g. "Cannot open file \"/home/u/chart.png\". Permission denied".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace petlehod {

class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& message) : std::runtime_error(message) {}
};

// The system's description of an errno value, e.g. "Permission denied".
std::string SystemErrorText(int error_number);

// "<what> \"<path>\". <reason>", e.g. what "Cannot create file": the error of a file operation that failed
// with the errno value given.
[[noreturn]] void ThrowFileError(std::string_view what, const std::string& path, int error_number);

// "Cannot open file \"<path>\". <reason>", the error of a file that exists but cannot be read.
[[noreturn]] void ThrowCannotOpen(const std::string& path, int error_number);

}  // namespace petlehod
