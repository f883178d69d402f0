// Reading a whole file: what each kind of path gives, and the options that bound the read.
#include "imaging/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

using namespace petlehod;

namespace {

using Step = ReadFileResult::Step;

class WholeFileTest : public testing::Test {
 protected:
  WholeFileTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "petlehod-whole-file-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX inside pattern's buffer, so pattern afterwards names the folder
    // that was created.
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    std::ofstream(Path("abc.txt"), std::ios::binary) << "abc";
    // The temporary stream creates the file and closes it at once, leaving it zero-length.
    std::ofstream(Path("empty.txt"), std::ios::binary);
    std::filesystem::create_directory(Path("folder"));
    ::mkfifo(Path("pipe").c_str(), 0644);  // no writer: a blocking open would wait for ever
  }
  ~WholeFileTest() override {
    // The error_code overload keeps cleanup from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

 private:
  std::filesystem::path folder_;
};

TEST_F(WholeFileTest, EachKindOfPathAndOption) {
  // A 2-byte limit on the 3-byte file passes max_size 2, so the size cap applies to the bytes to
  // be read. Writing a folder fails at the open with EISDIR. The pipe is refused as not regular
  // without any open blocking.
  const struct {
    const char* what;
    std::string name;
    ReadFileOptions options;
    Step step;
    int error_number;
    std::string bytes;
  } cases[] = {
      {"a file", "abc.txt", {}, Step::kDone, 0, "abc"},
      {"a file opened for writing too", "abc.txt", {.for_writing = true}, Step::kDone, 0, "abc"},
      {"an empty file", "empty.txt", {}, Step::kDone, 0, ""},
      {"its first bytes", "abc.txt", {.limit = 2}, Step::kDone, 0, "ab"},
      {"a limit beyond the end", "abc.txt", {.limit = 10}, Step::kDone, 0, "abc"},
      {"no more than it may hold", "abc.txt", {.max_size = 3}, Step::kDone, 0, "abc"},
      {"more than it may hold", "abc.txt", {.max_size = 2}, Step::kTooLarge, EFBIG, ""},
      {"the first bytes of a larger file", "abc.txt", {.limit = 2, .max_size = 2}, Step::kDone, 0, "ab"},
      {"a missing file", "missing.txt", {}, Step::kOpen, ENOENT, ""},
      {"a missing file, looked at first", "missing.txt", {.regular_before_opening = true}, Step::kLook, ENOENT,
       ""},
      {"a path through a file", "abc.txt/x", {.regular_before_opening = true}, Step::kLook, ENOTDIR, ""},
      {"a folder", "folder", {}, Step::kNotRegular, EISDIR, ""},
      {"a folder, looked at first", "folder", {.regular_before_opening = true}, Step::kNotRegular, EISDIR, ""},
      {"a folder to be written", "folder", {.for_writing = true}, Step::kOpen, EISDIR, ""},
      {"a pipe", "pipe", {}, Step::kNotRegular, EINVAL, ""},
      {"a pipe, looked at first", "pipe", {.regular_before_opening = true}, Step::kNotRegular, EINVAL, ""},
  };
  for (const auto& c : cases) {
    // Labels every failure with its case, since all the cases share one test.
    SCOPED_TRACE(c.what);
    FileBytes bytes;
    const ReadFileResult result = ReadWholeFile(Path(c.name), bytes, c.options);
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.error_number, c.error_number);
    EXPECT_EQ(result.ok(), c.step == Step::kDone);
    // Compared in every case, so a failed read must leave the bytes empty.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Span().data()), bytes.Span().size()), c.bytes);
  }
}

}  // namespace
