/*
 * Hashes bytes with XXH3-128 into 32 lowercase hex digits. A buffer is hashed in one call; a file
 * is streamed through an incremental state in 4 MiB reads, so both give the same text for the same
 * bytes.
 */
#include "persistence/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace petlehod {

namespace {

std::string Hex(const XXH128_hash_t& hash) {
  char text[33];
  // The high half comes first, each half zero-padded to 16 digits; 32 digits plus the terminator
  // fill the 33-byte buffer.
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

}  // namespace

std::string FingerprintOfBytes(ByteSpan bytes) {
  return Hex(XXH3_128bits(bytes.data(), bytes.size()));
}

std::optional<std::string> FingerprintOfFile(const std::string& path) {
  // O_NONBLOCK keeps the open from blocking on a FIFO; fstat then turns away anything that is not
  // a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> result;
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && state &&
      XXH3_128bits_reset(state.get()) == XXH_OK) {
    std::vector<unsigned char> buffer(std::size_t{4} << 20);
    bool ok = true;
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      // A read interrupted by a signal is retried; any other read error leaves result empty.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      XXH3_128bits_update(state.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    if (ok) result = Hex(XXH3_128bits_digest(state.get()));
  }
  ::close(fd);
  return result;
}

}  // namespace petlehod
