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

#include "persistence/byte_pieces.h"
#include "persistence/view_state.h"
#include "persistence/zlib_stream.h"

namespace petlehod {

// How the image blocks hold their bitmap records.
enum class ImageEncoding {
  kZlib,   // -1: a zlib stream each (what state.data holds)
  kPlain,  // -2: the record's bytes as they are, quickest to read back where compressing gains little
};

// A file's bytes as pieces in order. The big pieces point into the images of the state that was encoded,
// which must outlive this.
class EncodedViewState : public BytePieces {
 private:
  friend EncodedViewState EncodeViewState(const ViewState& state, int threads, ImageEncoding encoding);
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> owned_;
  std::vector<ZlibStream> streams_;
};

// Lays out the state, each layer's image compressed on up to `threads` threads (0: one per core) or kept
// plain. Every field is written as the state holds it, except the versions and the encoding, which are
// always 2, 7 and the encoding asked for. Throws std::bad_alloc when memory runs out and std::length_error
// when an image block would not fit its 32-bit length.
EncodedViewState EncodeViewState(const ViewState& state, int threads = 0,
                                 ImageEncoding encoding = ImageEncoding::kZlib);

// Writes the state into the file at `path`, replacing it as a whole and only once every byte is on the disk:
// a failure leaves the previous file as it was. Throws FileError: "Cannot create file \"<path>\". <reason>"
// when the new file cannot be made, "Cannot write file \"<path>\". <reason>" when writing it fails (a full
// disk among others).
void WriteViewStateFile(const std::string& path, const ViewState& state);

// The two steps of WriteViewStateFile, for a state written to more than one file: the state encoded for
// the file at `path` (its errors named after it), and the encoded bytes written there.
EncodedViewState EncodeViewStateFor(const std::string& path, const ViewState& state,
                                    ImageEncoding encoding = ImageEncoding::kZlib);
void WriteEncodedViewStateFile(const std::string& path, const EncodedViewState& encoded);

enum class ViewStateRead {
  kLoaded,        // `state` holds the file's contents
  kNotViewState,  // a wrong marker, or a format version of 0 or less: nothing to load
  kDamaged,       // cut short, impossible counts, sizes or offsets, unreadable image data: nothing to load
};

// Reads a whole file's bytes. Only the first layer's image is decoded (the view shows one layer); the other
// layers' records and image blocks are checked and their settings kept. On anything but kLoaded `state` is
// left as it was.
ViewStateRead ReadViewState(ByteSpan file, ViewState& state);

// Reads the file at `path`. Throws FileError "Cannot open file \"<path>\". <reason>" when it cannot be
// opened or read.
ViewStateRead ReadViewStateFile(const std::string& path, ViewState& state);

}  // namespace petlehod
