// The view state file, byte for byte: a header ("IMAGEENVIEWSTATE", format version), the selection block,
// the 56-byte view block, the layers header ("IMAGEENLAYERS", layers version, image encoding, layer count),
// one record per layer ending in the 64-bit offset of its image block, then the image blocks: a 32-bit
// length and a zlib stream (or, for encoding -2, the plain bytes) of a "TIEBITMAPRAW" bitmap record.
// Little-endian, packed. The writer writes format version 2, layers version 7 and encoding -1; the reader
// also takes what earlier writers wrote: format version 1, layers versions 1 to 7, encoding -2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/whole_file.h"
#include "persistence/byte_pieces.h"
#include "persistence/replace_file.h"
#include "persistence/view_state.h"
#include "persistence/zlib_stream.h"

namespace petlehod {

// How the image blocks hold their bitmap records.
enum class ImageEncoding {
  kZlib,   // -1: a zlib stream each (what state.data holds)
  kPlain,  // -2: the record's bytes as they are, quickest to read back where compressing gains little
};

// Where a view state file holds its first layer's image block: the zlib stream after the block's length,
// in the file as it was (another file renamed over it, or the file written to, is not this one).
struct FileStretch {
  std::string path;
  FileIdentity identity;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The zlib stream of the first layer's image block as it is kept between saves (the image shown never
// changes): compressed once in memory, or found in the file it was restored from. Either is exactly the
// stream EncodeViewState compresses for the same image.
struct KeptImageBlock {
  const Bitmap* image = nullptr;  // the image it holds; another image's block is not taken
  const ZlibStream* stream = nullptr;
  std::shared_ptr<const void> stream_owner;  // keeps the stream (and the image it points into) alive
  const FileStretch* stretch = nullptr;
};

// A bitmap record's bytes as an image block holds them: the head and the few bytes after the rows (the
// alpha flag, and the alpha channel's end) here, the rows and the alpha channel in the image, which must
// outlive this.
struct BitmapRecordInput {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  std::vector<std::uint8_t> alpha_full;
  std::vector<ByteSpan> spans;  // in order
};
std::unique_ptr<BitmapRecordInput> RecordInputOf(const Bitmap& image);

// A file's bytes as pieces in order. The big pieces point into the images of the state that was encoded,
// which must outlive this, and into a kept stream; a kept stretch of a file is copied from the file, which
// is held open.
class EncodedViewState : public BytePieces {
 public:
  EncodedViewState() = default;
  ~EncodedViewState();
  EncodedViewState(EncodedViewState&& other) noexcept;
  EncodedViewState& operator=(EncodedViewState&& other) noexcept;

  // All the bytes, copied stretches included.
  std::uint64_t Size() const { return BytePieces::Size() + copied_; }
  std::vector<std::uint8_t> Joined() const;
  const std::vector<CopiedStretch>& Copies() const { return copies_; }
  // Where the first layer's image stream lies in the file (0, 0 without layers).
  std::uint64_t FirstBlockOffset() const { return first_block_offset_; }
  std::uint64_t FirstBlockLength() const { return first_block_length_; }
  // Whether the first layer's image was compressed for this file (not taken from a kept block).
  bool Compressed() const { return compressed_; }
  // The image whose zlib stream the first layer's block holds (null for plain blocks, or no layer).
  const Bitmap* FirstZlibImage() const { return first_zlib_image_; }

 private:
  friend EncodedViewState EncodeViewState(const ViewState& state, int threads, ImageEncoding encoding,
                                          const KeptImageBlock& kept);
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> owned_;
  std::vector<std::unique_ptr<BitmapRecordInput>> owned_records_;
  std::vector<ZlibStream> streams_;
  std::shared_ptr<const void> kept_stream_;
  std::vector<CopiedStretch> copies_;
  int copy_from_ = -1;  // the file the copied stretch comes from, open
  std::uint64_t copied_ = 0;
  std::uint64_t first_block_offset_ = 0;
  std::uint64_t first_block_length_ = 0;
  bool compressed_ = false;
  const Bitmap* first_zlib_image_ = nullptr;
};

// Lays out the state, each layer's image compressed on up to `threads` threads (0: one per core) or kept
// plain. Every field is written as the state holds it, except the versions and the encoding, which are
// always 2, 7 and the encoding asked for. A kept block of the first layer's image stands in for its
// compression: a stream in memory as it is, a stretch of a file when that file is still the one it was
// found in (else the image is compressed). Throws std::bad_alloc when memory runs out and std::length_error
// when an image block would not fit its 32-bit length.
EncodedViewState EncodeViewState(const ViewState& state, int threads = 0,
                                 ImageEncoding encoding = ImageEncoding::kZlib, const KeptImageBlock& kept = {});

// Writes the state into the file at `path`, replacing it as a whole and only once every byte is on the disk:
// a failure leaves the previous file as it was. Throws FileError: "Cannot create file \"<path>\". <reason>"
// when the new file cannot be made, "Cannot write file \"<path>\". <reason>" when writing it fails (a full
// disk among others).
void WriteViewStateFile(const std::string& path, const ViewState& state);

// The two steps of WriteViewStateFile, for a state written to more than one file: the state encoded for
// the file at `path` (its errors named after it), and the encoded bytes written there.
// `written`, when given, receives where the written file holds the first layer's image stream.
EncodedViewState EncodeViewStateFor(const std::string& path, const ViewState& state,
                                    ImageEncoding encoding = ImageEncoding::kZlib, const KeptImageBlock& kept = {});
void WriteEncodedViewStateFile(const std::string& path, const EncodedViewState& encoded,
                               FileStretch* written = nullptr);

enum class ViewStateRead {
  kLoaded,        // `state` holds the file's contents
  kNotViewState,  // a wrong marker, or a format version of 0 or less: nothing to load
  kDamaged,       // cut short, impossible counts, sizes or offsets, unreadable image data: nothing to load
};

// Reads a whole file's bytes. Only the first layer's image is decoded (the view shows one layer); the other
// layers' records and image blocks are checked and their settings kept. On anything but kLoaded `state` is
// left as it was.
ViewStateRead ReadViewState(ByteSpan file, ViewState& state);

// Reads the file at `path`, the first layer's image inflated as its stream is read (the compressed block is
// never held whole). Throws FileError "Cannot open file \"<path>\". <reason>" when it cannot be opened or
// read. `first_block`, when given, receives where the file holds the first layer's image stream when that
// stream holds the record exactly as EncodeViewState lays it out for the image read, under the zlib header
// this program writes (a state file this program wrote: its stream is taken to be the one it would make
// again); its path stays empty otherwise.
ViewStateRead ReadViewStateFile(const std::string& path, ViewState& state, FileStretch* first_block = nullptr);

}  // namespace petlehod
