// Replacing a whole file so that a crash or a full disk never leaves it half written: the new content goes
// to a new file in the same folder, every write checked, and only then is that file renamed over the old
// one. Readers see the old content or the new one, nothing in between.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "imaging/whole_file.h"

namespace petlehod {

enum class FileSync {
  kNone,          // the rename may reach the disk before the content (cheap; for small files rewritten often)
  kBeforeRename,  // the content is on the disk before the rename (for files whose loss costs the user work)
};

// What went wrong, if anything. The old file is then as it was and no temporary file is left behind.
struct ReplaceFileResult {
  enum class Step { kDone, kCreate, kWrite };
  Step step = Step::kDone;  // kCreate: the new file could not be made; kWrite: writing or renaming it failed
  int error_number = 0;     // errno of the failed step
  bool ok() const { return step == Step::kDone; }
};

// Replaces the file at `path` (or creates it) with `bytes`. An existing file keeps its permission bits; a
// new one gets those the process's umask allows. A path that is a symbolic link replaces the link's target.
ReplaceFileResult ReplaceFile(const std::string& path, std::string_view bytes, FileSync sync);
// The same with the content given as pieces, written one after the other (no joined copy is made).
ReplaceFileResult ReplaceFile(const std::string& path, std::span<const std::string_view> pieces,
                              FileSync sync);

// A stretch of another open file that goes into the new content before the piece of index `before` (the
// end for before == pieces.size()), copied by the kernel without passing through the program's memory.
struct CopiedStretch {
  std::size_t before = 0;
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
// The same with stretches of other files among the pieces; a stretch that cannot be read whole fails the
// write (EIO for one cut short). `written`, when given, receives the new file's identity as it is renamed.
ReplaceFileResult ReplaceFile(const std::string& path, std::span<const std::string_view> pieces,
                              std::span<const CopiedStretch> copies, FileSync sync,
                              FileIdentity* written = nullptr);

// Gives the file at `path` a second name `target` (a hard link: no byte is copied), replacing whatever
// `target` named, when `path` still names the file of `identity`. The link is made under a temporary name
// beside `target` and renamed over it, so `target` names its old file or the whole new one. False when it
// cannot (another file system, one without hard links, `path` replaced meanwhile): nothing is changed then.
// The file must never be written in place afterwards under either name (every write here replaces files).
bool LinkFileAs(const std::string& path, const FileIdentity& identity, const std::string& target);

// Removes the temporary files that replacing files of `folder` left behind when their process was killed
// mid-way: ".<name>.<pid>.<n>", where `ours` accepts the name and the process is gone. Nothing else is
// touched, and nothing is said: what cannot be removed stays. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours);

// A failed replacement as the user reads it: FileError "Cannot create file \"<path>\". <reason>" when the
// new file could not be made, "Cannot write file …" when writing it failed. Nothing for a success.
void ThrowOnFailure(const std::string& path, const ReplaceFileResult& result);
// FileError "Cannot create file …" when an existing file at `path` may not be written (a rename over it
// would succeed all the same), or is no regular file (a folder, a pipe, a device), also through a link.
void ThrowUnlessReplaceable(const std::string& path);

}  // namespace petlehod
