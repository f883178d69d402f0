/*
 * Opens a path as a regular file without blocking, then either reads it whole into a heap buffer
 * or keeps it open for positioned reads. OpenRegular serves both ReadWholeFile and
 * FileInput::Open. It can look at the path first, then opens it, checks the opened descriptor's
 * type, and hands the descriptor out only on success. ReadWholeFile caps the size at limit,
 * refuses sizes above max_size, and reads until it has the size or reaches end of file. FileInput
 * keeps the descriptor and the size, and reads with pread.
 */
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
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens the file at `path` for reading as the options say, and only a regular file; `fd` then owns the
// descriptor and `size` is the file's size.
ReadFileResult OpenRegular(const std::string& path, const ReadFileOptions& options, int& fd,
                           std::uint64_t& size) {
  fd = -1;
  size = 0;
  if (options.regular_before_opening) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Failed(ReadFileResult::Step::kLook, errno);
    if (!S_ISREG(info.st_mode)) return NotRegular(info.st_mode);
  }
  const int flags = (options.for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Descriptor opened(::open(path.c_str(), flags));
  if (opened.get() < 0) return Failed(ReadFileResult::Step::kOpen, errno);
  struct stat info {};
  // The type check is made on the descriptor, so it holds for the file actually opened even if the
  // path was replaced after the earlier stat.
  if (::fstat(opened.get(), &info) != 0) return Failed(ReadFileResult::Step::kOpen, errno);
  if (!S_ISREG(info.st_mode)) return NotRegular(info.st_mode);
  // A negative reported size is taken as 0.
  size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  // Releasing stops the guard from closing the descriptor; every earlier return closes it.
  fd = opened.release();
  return {};
}

}  // namespace

ReadFileResult ReadWholeFile(const std::string& path, FileBytes& out, const ReadFileOptions& options) {
  out = {};
  int opened = -1;
  std::uint64_t file_size = 0;
  if (const ReadFileResult open = OpenRegular(path, options, opened, file_size); !open.ok()) return open;
  const Descriptor fd(opened);

  auto size = static_cast<std::size_t>(file_size);
  // A 10 000-byte file with limit 512 reads 512 bytes; a 100-byte file with the same limit reads
  // 100.
  if (options.limit != 0) size = std::min(size, options.limit);
  if (size > options.max_size) return Failed(ReadFileResult::Step::kTooLarge, EFBIG);
  FileBytes bytes;
  // At least one byte is taken, so an empty file still gets a buffer and a null pointer means only
  // that allocation failed.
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
  // `out` was emptied on entry and is filled only here, so it stays empty on any failure.
  out = std::move(bytes);
  return {};
}

bool IdentityOf(int fd, FileIdentity& identity) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  // 2 s and 500 ns give 2 000 000 500.
  identity.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

FileInput::~FileInput() {
  if (fd_ >= 0) ::close(fd_);
}

ReadFileResult FileInput::Open(const std::string& path, const ReadFileOptions& options) {
  // OpenRegular sets fd_ to -1 and size_ to 0 first, so a failed reopen leaves the object closed.
  if (fd_ >= 0) ::close(fd_);
  error_ = 0;
  return OpenRegular(path, options, fd_, size_);
}

std::size_t FileInput::ReadAt(std::uint64_t offset, void* out, std::size_t count) {
  if (fd_ < 0 || offset >= size_) return 0;
  // With size 100, offset 90 and count 20, only 10 bytes are asked for.
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd_, static_cast<std::uint8_t*>(out) + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The bytes read before the failure are still counted and returned.
      error_ = errno;
      break;
    }
    if (got == 0) break;  // the file got shorter since it was opened
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace petlehod
