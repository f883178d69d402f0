// A chart recognised by its bytes, wherever its file lies and whatever it is called: XXH3's 128-bit hash
// of the whole file, written as 32 hexadecimal digits.
#pragma once

#include <optional>
#include <string>

#include "imaging/byte_span.h"

namespace petlehod {

std::string FingerprintOfBytes(ByteSpan bytes);
// The fingerprint of the regular file at `path`; none when it cannot be opened or read, or is no regular
// file (a pipe or a device is never waited on).
std::optional<std::string> FingerprintOfFile(const std::string& path);

}  // namespace petlehod
