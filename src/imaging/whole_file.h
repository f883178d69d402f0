// Reading a whole file into memory at once: the one way the program reads its files (images, the view
// state file, the settings file). The file is opened without blocking (a pipe of the name must not hold up
// the program) and only a regular file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "imaging/byte_input.h"
#include "imaging/byte_span.h"

namespace petlehod {

// A file's bytes, in memory not zeroed first.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;

  ByteSpan Span() const { return {data.get(), size}; }
};

struct ReadFileOptions {
  // Open the file for writing too, so that a file that may not be written fails to open.
  bool for_writing = false;
  // Look at the path before opening it: a folder, a pipe or a device is refused without being opened, even
  // where opening it would be refused first.
  bool regular_before_opening = false;
  // Read only the file's first `limit` bytes; 0 for all of it.
  std::size_t limit = 0;
  // A file with more to read than this is refused before memory is taken for it.
  std::size_t max_size = std::numeric_limits<std::size_t>::max();
};

struct ReadFileResult {
  enum class Step {
    kDone,
    kLook,        // with regular_before_opening: the path could not be looked at (error_number says why)
    kOpen,        // the file could not be opened: error_number says why
    kNotRegular,  // a folder (error_number EISDIR) or another kind of file that is no regular one (EINVAL)
    kTooLarge,    // more than max_size bytes to read (EFBIG)
    kNoMemory,    // no memory for the bytes (ENOMEM)
    kRead,        // reading failed: error_number says why
  };
  Step step = Step::kDone;
  int error_number = 0;
  bool ok() const { return step == Step::kDone; }
};

// A file as it was when looked at: another file of the same name (one renamed over it), or the same file
// written to since, has another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file; false when it cannot be looked at.
bool IdentityOf(int fd, FileIdentity& identity);

// Reads the file at `path` into `out`. A file that gets shorter while it is read gives what there was.
ReadFileResult ReadWholeFile(const std::string& path, FileBytes& out, const ReadFileOptions& options = {});

// A file opened as ReadWholeFile opens it, then read a piece at a time where the reader asks: a reader that
// checks a file's header before its body reads no more of a wrong file than its header.
class FileInput final : public ByteInput {
 public:
  FileInput() = default;
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  // Opens the file at `path` with the options that concern opening (for_writing, regular_before_opening;
  // limit and max_size are not looked at). The size is the file's size when it was opened.
  ReadFileResult Open(const std::string& path, const ReadFileOptions& options = {});
  std::uint64_t Size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t count) override;
  // The open file's identity now; false when none is open or it cannot be looked at.
  bool Identity(FileIdentity& identity) const { return fd_ >= 0 && IdentityOf(fd_, identity); }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace petlehod
