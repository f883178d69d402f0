// The zlib streams (RFC 1950: deflate, 32 KiB window) that hold the images of the view state file.
//
// Compressing: the input is cut into parts that are compressed independently on all cores with libdeflate
// at level 6 and then joined into one standard stream: each part's last block is made non-final and its end
// padded to a byte boundary with an empty stored block, the way a flush does; one Adler-32 of the whole
// input closes the stream. A part that does not compress is stored. Any inflater reads the result. The
// parts are the same whoever compresses them and in whatever order, so a compression can be begun by
// threads in the background and finished by the thread that needs the stream: the bytes are the same.
//
// Inflating: a whole stream at once straight into its destination (libdeflate), or a few bytes at a time
// (zlib) where the destination is not one block of memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/byte_input.h"
#include "imaging/byte_span.h"
#include "persistence/byte_pieces.h"

namespace petlehod {

// A zlib stream held as pieces in order: buffers of its own and, where input was stored uncompressed,
// spans of the input itself, which must outlive the stream.
class ZlibStream : public BytePieces {
 public:
  ZlibStream();
  ~ZlibStream();
  ZlibStream(ZlibStream&&) noexcept;
  ZlibStream& operator=(ZlibStream&&) noexcept;

 private:
  friend class ZlibCompression;
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// Compresses the concatenation of the input spans into one zlib stream, on up to `threads` threads (0: one
// per core). Returns an empty stream (Size() 0) when memory runs out. Throws std::length_error as soon as the
// stream comes to more than `max_size` bytes, without compressing the rest.
ZlibStream CompressZlib(std::span<const ByteSpan> input, int threads = 0,
                        std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max());

// A compression shared by the threads that work on it, a part at a time: threads in the background call
// Work, the thread that needs the stream calls Finish. Copies are handles of the same compression. The
// input must outlive every handle, and the stream made of it.
class ZlibCompression {
 public:
  explicit ZlibCompression(std::span<const ByteSpan> input,
                           std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max());
  ~ZlibCompression();
  ZlibCompression(const ZlibCompression&) = default;
  ZlibCompression& operator=(const ZlibCompression&) = default;

  std::size_t PartCount() const;
  std::size_t PartsDone() const;
  bool Complete() const;
  // Compresses parts that nobody has taken until none is left, `stop` is set, `max_parts` are done, the
  // stream turns out too large or memory runs out (the parts then wait for Finish).
  void Work(const std::atomic<bool>* stop = nullptr,
            std::size_t max_parts = std::numeric_limits<std::size_t>::max()) const;
  // The stream, with what is left compressed on up to `threads` threads (0: one per core; this one among
  // them). Parts other threads are still compressing are compressed here too, and the first result counts:
  // a slow thread in the background never holds this up. An empty stream (Size() 0) when memory runs out
  // here; std::length_error beyond max_size. The handle is spent; other handles may still Work, to no end.
  ZlibStream Finish(int threads = 0);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Input spans from this size on are cut into parts of their own, the same for every span of a size: `count`
// parts of `step` bytes, the last one shorter. Smaller spans are gathered with their neighbours.
inline constexpr std::size_t kSpanOwnPartsFrom = 64u << 10;
struct SpanCut {
  std::size_t count = 1;
  std::size_t step = 0;
};
SpanCut CutOfSpan(std::size_t size);

// Inflates the parts a span of `size` bytes (at least kSpanOwnPartsFrom) was cut into from the stretch
// [begin, end) of `input`, which holds exactly those parts, straight into `out`, on up to two threads: one
// from the first part on, one from the last part back, until they meet. A part is found by its end (the
// empty stored block that ends a compressed part) or, stored, by its blocks' lengths, and counts only when
// it inflates to exactly its bytes. `adler` gets the Adler-32 of the span. False when the stretch holds
// anything else (a stream of another writer, or damage): `out` is then undefined and the stream is to be
// inflated in order. The input is read from both threads at once.
bool InflateSpanParts(ByteInput& input, std::uint64_t begin, std::uint64_t end, std::uint8_t* out,
                      std::size_t size, std::uint32_t& adler, int threads = 2);

// Where the last block of a complete raw deflate stream starts and where the stream ends, in bits from its
// start, found by decoding its symbols without producing its data; false when `data` is no complete stream.
// The compressor uses it to join its parts.
bool FindLastDeflateBlock(ByteSpan data, std::uint64_t& last_header, std::uint64_t& end);

enum class InflateResult {
  kOk,       // the whole stream fitted; `produced` bytes
  kNoRoom,   // the stream holds more than the room given
  kDamaged,  // not a valid zlib stream (or its checksum does not match)
};
// Inflates a whole zlib stream into `out` at once.
InflateResult InflateZlib(ByteSpan stream, std::uint8_t* out, std::size_t room, std::size_t& produced);

// Skips `n` bytes of what `read(out, count)` gives by reading them into a scratch buffer; false as soon as
// a read fails.
template <typename Read>
bool SkipByReading(std::uint64_t n, Read&& read) {
  std::uint8_t scratch[16384];
  while (n > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
    if (!read(scratch, chunk)) return false;
    n -= chunk;
  }
  return true;
}

// Reads a zlib stream's inflated bytes in order, as many at a time as asked for.
class ZlibReader {
 public:
  explicit ZlibReader(ByteSpan stream);
  ~ZlibReader();
  ZlibReader(const ZlibReader&) = delete;
  ZlibReader& operator=(const ZlibReader&) = delete;

  // The next n bytes into `out`; false when the stream ends before them or is damaged.
  bool Read(void* out, std::size_t n);
  bool Skip(std::uint64_t n);
  // True when the rest of the stream is valid, its checksum included (what follows it is not looked at).
  bool RestIsIntact();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace petlehod
