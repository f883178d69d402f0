#include "imaging/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "imaging/memory_prefault.h"

namespace petlehod {

namespace {

ReadFileResult Failed(ReadFileResult::Step step, int error_number) {
  return {step, error_number};
}

ReadFileResult NotRegular(mode_t mode) {
  return Failed(ReadFileResult::Step::kNotRegular, S_ISDIR(mode) ? EISDIR : EINVAL);
}

// Closes the descriptor when it goes out of scope, keeping errno as the failed call left it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ < 0) return;
    const int error_number = errno;
    ::close(fd_);
    errno = error_number;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ReadFileResult ReadWholeFile(const std::string& path, FileBytes& out, const ReadFileOptions& options) {
  out = {};
  if (options.regular_before_opening) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Failed(ReadFileResult::Step::kLook, errno);
    if (!S_ISREG(info.st_mode)) return NotRegular(info.st_mode);
  }
  const int flags = (options.for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return Failed(ReadFileResult::Step::kOpen, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Failed(ReadFileResult::Step::kOpen, errno);
  if (!S_ISREG(info.st_mode)) return NotRegular(info.st_mode);

  auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
  if (options.limit != 0) size = std::min(size, options.limit);
  if (size > options.max_size) return Failed(ReadFileResult::Step::kTooLarge, EFBIG);
  FileBytes bytes;
  bytes.data.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
  if (!bytes.data) return Failed(ReadFileResult::Step::kNoMemory, ENOMEM);
  {
    const MemoryPrefault prefault(bytes.data.get(), size);
    while (bytes.size < size) {
      const ssize_t got = ::read(fd.get(), bytes.data.get() + bytes.size, size - bytes.size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Failed(ReadFileResult::Step::kRead, errno);
      if (got == 0) break;  // the file got shorter meanwhile: what there is is read as it is
      bytes.size += static_cast<std::size_t>(got);
    }
  }
  out = std::move(bytes);
  return {};
}

}  // namespace petlehod
