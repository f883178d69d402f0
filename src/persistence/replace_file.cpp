/*
 * Replaces a file as a whole. The new content goes into a hidden sibling made with O_EXCL, is
 * optionally synced, and is then renamed over the target, so the name holds either the old or the
 * new file and never a partial one. ReplaceFile writes in-memory pieces through WriteAll and
 * interleaves stretches copied from another open file through CopyStretch. LinkFileAs gives an
 * already written file a second name using the same hidden-name scheme. RemoveStaleTemporaries
 * clears hidden siblings whose process has ended, and the Throw helpers turn results into
 * FileError.
 */
#include "persistence/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "imaging/file_error.h"

namespace petlehod {

namespace {

// Caps the iovec count of one writev call; later pieces go in the next round of the loop.
constexpr std::size_t kBatch = 512;  // pieces per writev

ReplaceFileResult Failed(ReplaceFileResult::Step step, int error_number) {
  return {step, error_number};
}

// Writes all pieces, a batch at a time, going on after short writes and interruptions. A write that
// stores nothing (a full disk reports an error instead) counts as a failure.
bool WriteAll(int fd, std::span<const std::string_view> pieces) {
  // Each round rebuilds the batch from pieces[next], skipping the done_in_first bytes already
  // written of it and any piece with nothing left.
  std::vector<iovec> batch;
  std::size_t next = 0;
  std::size_t done_in_first = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    batch.clear();
    for (std::size_t i = next; i < pieces.size() && batch.size() < kBatch; ++i) {
      const std::size_t skip = i == next ? done_in_first : 0;
      if (pieces[i].size() == skip) continue;
      batch.push_back({const_cast<char*>(pieces[i].data()) + skip, pieces[i].size() - skip});
    }
    // Only empty pieces remained, so everything is written.
    if (batch.empty()) return true;
    ssize_t written = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (written < 0) {
      // An interrupted call wrote nothing; the same batch is rebuilt and tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    // Step over what was written.
    auto left = static_cast<std::size_t>(written);
    // Example: pieces of 3 and 5 bytes and 4 written: the first is done (left 1, next 1), and the
    // second gets done_in_first 1.
    while (next < pieces.size()) {
      const std::size_t rest = pieces[next].size() - done_in_first;
      if (left < rest) {
        done_in_first += left;
        break;
      }
      left -= rest;
      ++next;
      done_in_first = 0;
    }
  }
  return true;
}

// Copies `length` bytes from `from` at `offset` to the end of `to`: in the kernel where it can, else
// through a buffer.
bool CopyStretch(int to, int from, std::uint64_t offset, std::uint64_t length) {
  bool in_kernel = true;
  std::vector<char> buffer;
  while (length > 0) {
    // At most 1 GiB per call, so the count fits the call's size type.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 30));
    ssize_t got = -1;
    if (in_kernel) {
      auto at = static_cast<off64_t>(offset);
      // Passing `at` reads at the given offset without moving `from`'s file position; the null
      // output offset appends at `to`'s position.
      got = ::copy_file_range(from, &at, to, nullptr, chunk, 0);
      // These errors mean the kernel copy is not offered for this pair of files. The same chunk is
      // retried through the buffer, and the kernel path is not tried again for this copy.
      if (got < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM)) {
        in_kernel = false;
        continue;
      }
    } else {
      buffer.resize(std::size_t{1} << 20);
      got = ::pread(from, buffer.data(), std::min(chunk, buffer.size()), static_cast<off_t>(offset));
      if (got > 0) {
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        if (!WriteAll(to, std::span<const std::string_view>(&piece, 1))) return false;
      }
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // The source ended before offset + length.
    if (got == 0) {  // the file is shorter than it was
      errno = EIO;
      return false;
    }
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Creates a new file next to `path`, named after it and hidden, that no other file holds.
int CreateSibling(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Example: "/a/b.ini" from process 1234 gives "/a/.b.ini.1234.0", then ".1", and so on.
  // RemoveStaleTemporaries parses this same shape.
  const std::string stem = folder + "." + base + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0;; ++attempt) {
    name = stem + std::to_string(attempt);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Gives up after 100 names taken; fd is then -1 with errno EEXIST.
    if (fd >= 0 || errno != EEXIST || attempt == 99) return fd;
  }
}

}  // namespace

// Links `path` under a hidden name beside `target` and renames that name over the target, so the
// target is replaced in one step and no byte is copied.
bool LinkFileAs(const std::string& path, const FileIdentity& identity, const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string stem = folder + "." + base + "." + std::to_string(::getpid()) + ".";
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = stem + std::to_string(attempt);
    if (::link(path.c_str(), name.c_str()) == 0) break;
    if (errno != EEXIST || attempt == 99) return false;
  }
  // The name now made must be the file written: another process may have replaced `path` since.
  struct stat info {};
  // The new name must still show the written file's device, inode, size and nanosecond
  // modification time.
  const bool same = ::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    static_cast<std::uint64_t>(info.st_dev) == identity.device &&
                    static_cast<std::uint64_t>(info.st_ino) == identity.inode &&
                    static_cast<std::uint64_t>(info.st_size) == identity.size &&
                    static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec ==
                        identity.modified_ns;
  // On a mismatch or a failed rename, the extra name is removed and `target` is left as it was.
  if (!same || ::rename(name.c_str(), target.c_str()) != 0) {
    ::unlink(name.c_str());
    return false;
  }
  return true;
}

ReplaceFileResult ReplaceFile(const std::string& path, std::string_view bytes, FileSync sync) {
  return ReplaceFile(path, std::span<const std::string_view>(&bytes, 1), sync);
}

ReplaceFileResult ReplaceFile(const std::string& path, std::span<const std::string_view> pieces,
                              FileSync sync) {
  return ReplaceFile(path, pieces, {}, sync);
}

ReplaceFileResult ReplaceFile(const std::string& path, std::span<const std::string_view> pieces,
                              std::span<const CopiedStretch> copies, FileSync sync, FileIdentity* written) {
  std::string target = path;
  struct stat old {};
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  // For a symbolic link, the file it points to is replaced, so the link itself survives. If that
  // file cannot be stat'ed, the mode is cleared so no permissions are copied.
  if (exists && S_ISLNK(old.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
    if (::stat(target.c_str(), &old) != 0) old.st_mode = 0;
  }

  std::string temporary;
  const int fd = CreateSibling(target, temporary);
  if (fd < 0) return Failed(ReplaceFileResult::Step::kCreate, errno);
  const auto give_up = [&](bool close_it) {
    const int error_number = errno;
    if (close_it) ::close(fd);
    ::unlink(temporary.c_str());
    return Failed(ReplaceFileResult::Step::kWrite, error_number);
  };

  // The replacement keeps an existing regular file's permission bits; a new file gets 0666 as
  // limited by the umask.
  if (exists && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) return give_up(true);
  std::size_t from = 0;
  for (const CopiedStretch& copy : copies) {
    // Each copy goes after the first `before` pieces, clamped to the piece count. Example: pieces
    // p0 to p3 and two copies with before 2 give p0, p1, copy A, copy B, p2, p3.
    const std::size_t to = std::min(copy.before, pieces.size());
    if (to > from && !WriteAll(fd, pieces.subspan(from, to - from))) return give_up(true);
    from = std::max(from, to);
    if (!CopyStretch(fd, copy.fd, copy.offset, copy.length)) return give_up(true);
  }
  if (!WriteAll(fd, pieces.subspan(from))) return give_up(true);
  if (sync == FileSync::kBeforeRename && ::fsync(fd) != 0) return give_up(true);
  // The identity is read from the still-open descriptor, so it describes exactly the file that is
  // renamed.
  if (written != nullptr && !IdentityOf(fd, *written)) return give_up(true);
  // close has released the descriptor even when it fails, so give_up must not close it again.
  if (::close(fd) != 0) return give_up(false);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return give_up(false);
  return {};
}

int RemoveStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view name)>& ours) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // "." + name + "." + pid + "." + attempt, as CreateSibling makes them.
    const std::string_view file = entry->d_name;
    // Example: ".b.ini.1234.0" yields pid "1234", attempt "0", and "b.ini" for `ours`.
    if (file.size() < 6 || file[0] != '.') continue;
    const std::size_t attempt_dot = file.rfind('.');
    if (attempt_dot == 0 || attempt_dot + 1 >= file.size()) continue;
    const std::size_t pid_dot = file.rfind('.', attempt_dot - 1);
    if (pid_dot == std::string_view::npos || pid_dot == 0 || pid_dot + 1 >= attempt_dot) continue;
    const auto digits = [](std::string_view s) {
      // Nine digits at most keep std::stol within range.
      return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid_text = file.substr(pid_dot + 1, attempt_dot - pid_dot - 1);
    if (!digits(pid_text) || !digits(file.substr(attempt_dot + 1))) continue;
    if (!ours(file.substr(1, pid_dot - 1))) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_text)));
    // A process that still runs (ours or another window's) may be writing it.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    const std::string path = folder + "/" + std::string(file);
    // Only a regular file is unlinked, never a link or a folder of that name.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

void ThrowOnFailure(const std::string& path, const ReplaceFileResult& result) {
  // Any other step returns without throwing.
  if (result.step == ReplaceFileResult::Step::kCreate)
    ThrowFileError("Cannot create file", path, result.error_number);
  if (result.step == ReplaceFileResult::Step::kWrite)
    ThrowFileError("Cannot write file", path, result.error_number);
}

void ThrowUnlessReplaceable(const std::string& path) {
  // Only a regular file (a link to one followed) is replaced: a folder, a pipe or a device of the name is
  // neither opened nor renamed over.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    ThrowFileError("Cannot create file", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  // Opening for writing checks that an existing file's permissions allow writing; O_NONBLOCK keeps
  // the open from waiting. ENOENT passes, because a missing file can still be created.
  const int existing = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (existing >= 0) {
    ::close(existing);
  } else if (errno != ENOENT) {
    ThrowFileError("Cannot create file", path, errno);
  }
}

}  // namespace petlehod
