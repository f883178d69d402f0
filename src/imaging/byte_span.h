// A read-only view of bytes: a file's contents as the readers and the view state file take them.
#pragma once

#include <cstdint>
#include <span>

namespace petlehod {

using ByteSpan = std::span<const std::uint8_t>;

}  // namespace petlehod
