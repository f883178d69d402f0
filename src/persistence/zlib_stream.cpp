#include "persistence/zlib_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace petlehod {

namespace {

constexpr int kLevel = 6;                        // zlib's default level
constexpr std::size_t kPartSize = 8u << 20;      // input bytes per independently compressed part
constexpr std::size_t kGatherBelow = kSpanOwnPartsFrom;  // smaller input spans are gathered into one part
constexpr std::size_t kStoreBelow = 4096;        // parts this small are stored as they are
constexpr std::size_t kSample = 64u << 10;       // a part's sample that tells whether it compresses at all
constexpr double kSampleRatio = 0.92;            // a sample that does not get below this stores the part
constexpr double kPartRatio = 0.98;              // nor does a part that does not get below this
constexpr std::size_t kMaxStoredBlock = 65535;   // bytes of one stored deflate block
constexpr std::size_t kStoredHeader = 5;         // its header: type byte, length, complement of the length
constexpr std::size_t kFlushBytes = 5;           // at most this much ends a part: an empty stored block

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

std::string_view View(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// What compressing a part came to: stored blocks (headers here, data in place) or a compressed buffer.
struct PartResult {
  bool stored = true;
  std::vector<std::uint8_t> stored_headers;
  Buffer compressed;
  std::size_t compressed_size = 0;
  std::uint32_t adler = 1;

  std::uint64_t Size(std::size_t data_size) const {
    return stored ? data_size + stored_headers.size() : compressed_size;
  }
};

// A stretch of the input that is compressed (or stored) on its own.
struct Part {
  ByteSpan data;
  std::vector<std::uint8_t> gathered;  // the copied small spans, when the part is made of them
  bool final = false;                  // the stream's last part: its last block ends the stream
  PartResult result;
};

std::size_t StoredBlockCount(const Part& part) {
  const std::size_t blocks = (part.data.size() + kMaxStoredBlock - 1) / kMaxStoredBlock;
  return part.final ? std::max<std::size_t>(blocks, 1) : blocks;
}

void Store(const Part& part, PartResult& result) {
  result.stored = true;
  result.compressed.reset();
  const std::size_t blocks = StoredBlockCount(part);
  result.stored_headers.resize(blocks * kStoredHeader);
  std::size_t left = part.data.size();
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto length = static_cast<std::uint16_t>(std::min(left, kMaxStoredBlock));
    left -= length;
    std::uint8_t* h = result.stored_headers.data() + b * kStoredHeader;
    h[0] = part.final && b + 1 == blocks ? 1 : 0;  // BFINAL, BTYPE 00; the rest of the byte pads
    h[1] = static_cast<std::uint8_t>(length);
    h[2] = static_cast<std::uint8_t>(length >> 8);
    h[3] = static_cast<std::uint8_t>(~length);
    h[4] = static_cast<std::uint8_t>(~length >> 8);
  }
}

// Reads a raw deflate stream's bits, least significant first, never past its end.
class BitReader {
 public:
  explicit BitReader(ByteSpan data) : data_(data), limit_(static_cast<std::uint64_t>(data.size()) * 8) {}
  std::uint64_t Position() const { return position_; }
  bool Past() const { return position_ > limit_; }
  // The next 32 bits (zeros beyond the end) without taking them.
  std::uint32_t Peek() const {
    const std::size_t byte = static_cast<std::size_t>(position_ / 8);
    std::uint64_t v = 0;
    if (byte + 8 <= data_.size()) {
      std::memcpy(&v, data_.data() + byte, 8);  // little-endian
    } else {
      for (std::size_t i = byte; i < data_.size(); ++i)
        v |= static_cast<std::uint64_t>(data_[i]) << (8 * (i - byte));
    }
    return static_cast<std::uint32_t>(v >> (position_ % 8));
  }
  std::uint32_t Take(int count) {
    const std::uint32_t v = count == 0 ? 0 : Peek() & ((1u << count) - 1);
    position_ += static_cast<std::uint64_t>(count);
    return v;
  }
  void Skip(std::uint64_t count) { position_ += count; }
  void ToByte() { position_ = (position_ + 7) / 8 * 8; }

 private:
  ByteSpan data_;
  std::uint64_t limit_;
  std::uint64_t position_ = 0;
};

// A canonical Huffman code of deflate, with a table for the codes of up to kFastBits bits.
class HuffmanCode {
 public:
  static constexpr int kFastBits = 10;

  // False for an over-subscribed set of lengths.
  bool Build(const std::uint8_t* lengths, int symbols) {
    count_.fill(0);
    for (int s = 0; s < symbols; ++s)
      ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (int length = 1; length <= 15; ++length) {
      left = (left << 1) - count_[length];
      if (left < 0) return false;
    }
    std::array<int, 16> offset{};
    for (int length = 1; length < 15; ++length)
      offset[length + 1] = offset[length] + count_[length];
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] != 0) symbol_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    // Codes of a length are consecutive in symbol order; the stream holds them bit-reversed.
    fast_.fill(0);
    int code = 0, index = 0;
    for (int length = 1; length <= kFastBits; ++length) {
      for (int i = 0; i < count_[length]; ++i, ++code, ++index) {
        int reversed = 0;
        for (int b = 0; b < length; ++b)
          reversed |= ((code >> b) & 1) << (length - 1 - b);
        for (int slot = reversed; slot < (1 << kFastBits); slot += 1 << length)
          fast_[slot] = static_cast<std::uint16_t>(symbol_[index] << 4 | length);
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 for a pattern that is no code.
  int Decode(BitReader& bits) const {
    const std::uint16_t entry = fast_[bits.Peek() & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      bits.Skip(entry & 15);
      return entry >> 4;
    }
    // Longer codes, one bit at a time.
    int code = 0, first = 0, index = 0;
    for (int length = 1; length <= 15; ++length) {
      code |= static_cast<int>(bits.Take(1));
      const int count = count_[length];
      if (code - count < first) return symbol_[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<int, 16> count_{};
  std::array<std::uint16_t, 288> symbol_{};
  std::array<std::uint16_t, 1 << kFastBits> fast_{};
};

// Extra bits of the length symbols 257 … 285 and of the distance symbols 0 … 29.
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool ReadDynamicCodes(BitReader& bits, HuffmanCode& literals, HuffmanCode& distances) {
  const int literal_count = static_cast<int>(bits.Take(5)) + 257;
  const int distance_count = static_cast<int>(bits.Take(5)) + 1;
  const int length_codes = static_cast<int>(bits.Take(4)) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::uint8_t lengths[286 + 30] = {};
  for (int i = 0; i < length_codes; ++i)
    lengths[kOrder[i]] = static_cast<std::uint8_t>(bits.Take(3));
  HuffmanCode length_code;
  if (!length_code.Build(lengths, 19)) return false;
  std::fill(std::begin(lengths), std::end(lengths), 0);
  for (int i = 0; i < literal_count + distance_count;) {
    const int symbol = length_code.Decode(bits);
    if (symbol < 0 || bits.Past()) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    int repeat = 0;
    std::uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(bits.Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(bits.Take(3));
    } else {
      repeat = 11 + static_cast<int>(bits.Take(7));
    }
    if (i + repeat > literal_count + distance_count) return false;
    while (repeat-- > 0)
      lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;  // no end of block
  return literals.Build(lengths, literal_count) && distances.Build(lengths + literal_count, distance_count);
}

// Walks the stream block by block; only the symbols are decoded, no bytes copied.
bool WalkBlocks(ByteSpan data, std::uint64_t& last_header, std::uint64_t& end) {
  BitReader bits(data);
  HuffmanCode literals, distances;
  static const auto fixed = [] {
    std::pair<HuffmanCode, HuffmanCode> codes;
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    codes.first.Build(lengths, 288);
    std::fill(lengths, lengths + 30, 5);
    codes.second.Build(lengths, 30);
    return codes;
  }();
  for (;;) {
    const std::uint64_t header = bits.Position();
    const bool final = bits.Take(1) != 0;
    const std::uint32_t type = bits.Take(2);
    if (type == 0) {
      bits.ToByte();
      const std::uint32_t length = bits.Take(16);
      if ((bits.Take(16) ^ 0xFFFF) != length) return false;
      bits.Skip(8 * static_cast<std::uint64_t>(length));
    } else if (type == 1 || type == 2) {
      if (type == 2 && !ReadDynamicCodes(bits, literals, distances)) return false;
      const HuffmanCode& lit = type == 1 ? fixed.first : literals;
      const HuffmanCode& dist = type == 1 ? fixed.second : distances;
      for (;;) {
        const int symbol = lit.Decode(bits);
        if (symbol < 0 || bits.Past()) return false;
        if (symbol < 256) continue;
        if (symbol == 256) break;
        if (symbol > 285) return false;
        bits.Skip(kLengthExtra[symbol - 257]);
        const int distance = dist.Decode(bits);
        if (distance < 0 || distance > 29) return false;
        bits.Skip(kDistanceExtra[distance]);
      }
    } else {
      return false;
    }
    if (bits.Past()) return false;
    if (final) {
      last_header = header;
      end = bits.Position();
      return true;
    }
  }
}

// Turns a complete raw deflate stream into the middle of a longer one: its last block loses its final mark
// and an empty stored block pads it to a whole byte, as a flush does. False when the data does not end
// where its last block ends (the caller then stores the part instead).
bool MakeNonFinal(std::uint8_t* data, std::size_t& size) {
  std::uint64_t header = 0, end = 0;
  if (!WalkBlocks(ByteSpan(data, size), header, end) || (end + 7) / 8 != size) return false;
  data[header / 8] = static_cast<std::uint8_t>(data[header / 8] & ~(1u << (header % 8)));
  const int unused = static_cast<int>(size * 8 - end);  // high bits of the last byte
  data[size - 1] = static_cast<std::uint8_t>(data[size - 1] & (0xFF >> unused));
  // Empty stored block: three header bits (all zero) after the last one, padding, length 0 and its
  // complement.
  if (unused < 3) data[size++] = 0;
  const std::uint8_t empty[] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(data + size, empty, sizeof empty);
  size += sizeof empty;
  return true;
}

// What one compressing thread owns.
class Worker {
 public:
  Worker()
      : compressor_(libdeflate_alloc_compressor(kLevel)),
        sample_(static_cast<std::uint8_t*>(std::malloc(kSample))) {}
  ~Worker() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool Ok() const { return compressor_ != nullptr && sample_; }

  // False only when memory runs out.
  bool Compress(const Part& part, PartResult& result) {
    result.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, part.data.data(), part.data.size()));
    const std::size_t size = part.data.size();
    if (size < kStoreBelow) {
      Store(part, result);
      return true;
    }
    if (size >= 4 * kSample) {
      const ByteSpan sample = part.data.subspan((size - kSample) / 2, kSample);
      if (libdeflate_deflate_compress(compressor_, sample.data(), sample.size(), sample_.get(),
                                      static_cast<std::size_t>(kSample * kSampleRatio)) == 0) {
        Store(part, result);
        return true;
      }
    }
    const auto room = static_cast<std::size_t>(static_cast<double>(size) * kPartRatio);
    Buffer out(static_cast<std::uint8_t*>(std::malloc(room + kFlushBytes)));
    if (!out) return false;
    std::size_t got = libdeflate_deflate_compress(compressor_, part.data.data(), size, out.get(), room);
    if (got == 0 || (!part.final && !MakeNonFinal(out.get(), got))) {
      Store(part, result);
      return true;
    }
    // Give back what the compression did not need.
    if (auto* smaller = static_cast<std::uint8_t*>(std::realloc(out.get(), got))) {
      (void)out.release();
      out.reset(smaller);
    }
    result.stored = false;
    result.compressed = std::move(out);
    result.compressed_size = got;
    return true;
  }

 private:
  libdeflate_compressor* compressor_;
  Buffer sample_;
};

std::vector<Part> CutIntoParts(std::span<const ByteSpan> input) {
  std::vector<Part> parts;
  std::vector<std::uint8_t> gathered;
  const auto flush_gathered = [&] {
    if (gathered.empty()) return;
    parts.emplace_back().gathered = std::move(gathered);
    gathered.clear();
  };
  for (const ByteSpan span : input) {
    if (span.size() < kGatherBelow) {
      gathered.insert(gathered.end(), span.begin(), span.end());
      if (gathered.size() >= kPartSize) flush_gathered();
      continue;
    }
    flush_gathered();
    const std::size_t step = CutOfSpan(span.size()).step;
    for (std::size_t offset = 0; offset < span.size(); offset += step) {
      parts.emplace_back().data = span.subspan(offset, std::min(step, span.size() - offset));
    }
  }
  flush_gathered();
  if (parts.empty()) parts.emplace_back();
  for (Part& part : parts) {
    if (!part.gathered.empty()) part.data = part.gathered;
  }
  parts.back().final = true;
  return parts;
}

}  // namespace

SpanCut CutOfSpan(std::size_t size) {
  const std::size_t count = std::max<std::size_t>(1, (size + kPartSize - 1) / kPartSize);
  return {count, (size + count - 1) / count};
}

// The stream's parts stay with the compression's shared state: a thread of low priority still compressing
// a part that was done meanwhile reads it until it finds its result not wanted.
struct ZlibStream::Buffers {
  std::shared_ptr<ZlibCompression::Shared> shared;
  std::vector<std::uint8_t> header_and_trailer;
};

ZlibStream::ZlibStream() = default;
ZlibStream::~ZlibStream() = default;
ZlibStream::ZlibStream(ZlibStream&&) noexcept = default;
ZlibStream& ZlibStream::operator=(ZlibStream&&) noexcept = default;

// A part is taken by one worker (kFree → kTaken); whoever finishes compressing it first writes its result
// (→ kWriting → kDone). A part whose compression ran out of memory goes back to kFailed, for Finish to
// try once more.
enum PartState : int { kFree, kTaken, kWriting, kDone, kFailed };

struct ZlibCompression::Shared {
  std::vector<Part> parts;
  std::size_t count = 0;  // parts, fixed once cut
  std::unique_ptr<std::atomic<int>[]> states;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> too_large{false};
  // The header, the checksum and what the parts done so far came to: once beyond max_size, the stream can
  // only be too large, and the rest is not compressed for nothing.
  std::atomic<std::uint64_t> size{6};
  std::uint64_t max_size = 0;
  std::mutex mutex;
  std::condition_variable all_done;

  // Writes a result unless someone else's is written already; true when this one was.
  bool Publish(std::size_t i, PartResult&& result, int expected) {
    if (!states[i].compare_exchange_strong(expected, kWriting)) return false;
    Part& part = parts[i];
    part.result = std::move(result);
    if ((size += part.result.Size(part.data.size())) > max_size) too_large = true;
    states[i].store(kDone);
    if (++done == count) {
      std::lock_guard lock(mutex);
      all_done.notify_all();
    }
    return true;
  }
};

ZlibCompression::ZlibCompression(std::span<const ByteSpan> input, std::uint64_t max_size)
    : shared_(std::make_shared<Shared>()) {
  shared_->parts = CutIntoParts(input);
  shared_->count = shared_->parts.size();
  shared_->states = std::make_unique<std::atomic<int>[]>(shared_->count);
  for (std::size_t i = 0; i < shared_->count; ++i)
    shared_->states[i].store(kFree);
  shared_->max_size = max_size;
}

ZlibCompression::~ZlibCompression() = default;

std::size_t ZlibCompression::PartCount() const { return shared_->count; }
std::size_t ZlibCompression::PartsDone() const { return shared_->done.load(); }
bool ZlibCompression::Complete() const { return shared_->done.load() == shared_->count; }

void ZlibCompression::Work(const std::atomic<bool>* stop, std::size_t max_parts) const {
  Shared& s = *shared_;
  std::unique_ptr<Worker> worker;
  for (std::size_t parts = 0; parts < max_parts; ++parts) {
    if ((stop != nullptr && stop->load()) || s.too_large || s.failed) return;
    const std::size_t i = s.next++;
    if (i >= s.count) return;
    int free = kFree;
    if (!s.states[i].compare_exchange_strong(free, kTaken)) continue;
    if (!worker) {
      worker = std::make_unique<Worker>();
      if (!worker->Ok()) {
        s.states[i].store(kFailed);
        s.failed = true;
        return;
      }
    }
    PartResult result;
    if (!worker->Compress(s.parts[i], result)) {
      int taken = kTaken;
      s.states[i].compare_exchange_strong(taken, kFailed);
      s.failed = true;
      return;
    }
    s.Publish(i, std::move(result), kTaken);
  }
}

ZlibStream ZlibCompression::Finish(int threads) {
  const std::shared_ptr<Shared> shared = std::move(shared_);
  Shared& s = *shared;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), s.count));
  // What is left, and what others hold (threads of low priority may be slow to finish it, or a part may
  // have failed for want of memory there): taken in turn by the threads of this call, which compress a
  // part again unless it is done meanwhile; the first result written counts, and all are the same bytes.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    std::unique_ptr<Worker> worker;
    for (std::size_t i = next++; i < s.count && !failed && !s.too_large; i = next++) {
      int state = kFree;
      if (!s.states[i].compare_exchange_strong(state, kTaken) && (state == kWriting || state == kDone)) {
        continue;
      }
      if (!worker) {
        worker = std::make_unique<Worker>();
        if (!worker->Ok()) {
          failed = true;
          return;
        }
      }
      PartResult result;
      if (!worker->Compress(s.parts[i], result)) {
        failed = true;
        return;
      }
      // Written over a part that is taken (by this call or by another thread) or that failed elsewhere,
      // unless another thread's result is there first.
      if (!s.Publish(i, std::move(result), kTaken)) s.Publish(i, std::move(result), kFailed);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back(work);
  work();
  for (std::thread& t : pool)
    t.join();
  if (s.too_large) throw std::length_error("zlib stream too large");
  if (failed) return {};
  {
    // Parts another thread is writing its result into.
    std::unique_lock lock(s.mutex);
    s.all_done.wait(lock, [&] { return s.done.load() == s.count; });
  }
  if (s.too_large) throw std::length_error("zlib stream too large");

  auto buffers = std::make_unique<ZlibStream::Buffers>();
  buffers->shared = shared;
  const std::vector<Part>& parts = s.parts;
  // 0x78 0x9C: deflate with a 32 KiB window at the default level. The Adler-32 of the whole input follows
  // the data, most significant byte first.
  uLong adler = 1;
  for (const Part& part : parts)
    adler = adler32_combine64(adler, part.result.adler, static_cast<z_off64_t>(part.data.size()));
  buffers->header_and_trailer = {0x78,
                                 0x9C,
                                 static_cast<std::uint8_t>(adler >> 24),
                                 static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8),
                                 static_cast<std::uint8_t>(adler)};

  ZlibStream stream;
  const std::uint8_t* frame = buffers->header_and_trailer.data();
  stream.Add(View(frame, 2));
  for (const Part& part : parts) {
    const PartResult& r = part.result;
    if (!r.stored) {
      stream.Add(View(r.compressed.get(), r.compressed_size));
      continue;
    }
    for (std::size_t b = 0; b * kStoredHeader < r.stored_headers.size(); ++b) {
      stream.Add(View(r.stored_headers.data() + b * kStoredHeader, kStoredHeader));
      const std::size_t offset = b * kMaxStoredBlock;
      stream.Add(View(part.data.data() + offset, std::min(kMaxStoredBlock, part.data.size() - offset)));
    }
  }
  stream.Add(View(frame + 2, 4));
  stream.buffers_ = std::move(buffers);
  return stream;
}

bool FindLastDeflateBlock(ByteSpan data, std::uint64_t& last_header, std::uint64_t& end) {
  return WalkBlocks(data, last_header, end);
}

ZlibStream CompressZlib(std::span<const ByteSpan> input, int threads, std::uint64_t max_size) {
  return ZlibCompression(input, max_size).Finish(threads);
}

InflateResult InflateZlib(ByteSpan stream, std::uint8_t* out, std::size_t room, std::size_t& produced) {
  produced = 0;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return InflateResult::kDamaged;
  std::size_t in_used = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor, stream.data(), stream.size(),
                                                                 out, room, &in_used, &produced);
  libdeflate_free_decompressor(decompressor);
  switch (result) {
    case LIBDEFLATE_SUCCESS:
      return InflateResult::kOk;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return InflateResult::kNoRoom;
    default:
      return InflateResult::kDamaged;
  }
}

struct ZlibReader::State {
  z_stream z{};
  bool initialised = false;  // zlib holds memory for the stream until inflateEnd
  bool ok = false;           // no damage found so far
  bool ended = false;
};

ZlibReader::ZlibReader(ByteSpan stream) : state_(std::make_unique<State>()) {
  state_->initialised = inflateInit(&state_->z) == Z_OK;
  state_->ok = state_->initialised;
  state_->z.next_in = const_cast<std::uint8_t*>(stream.data());
  state_->z.avail_in = static_cast<uInt>(std::min<std::size_t>(stream.size(), 0x7FFFFFFF));
}

ZlibReader::~ZlibReader() {
  if (state_->initialised) inflateEnd(&state_->z);
}

bool ZlibReader::Read(void* out, std::size_t n) {
  z_stream& z = state_->z;
  auto* to = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    if (!state_->ok || state_->ended) return false;
    const std::size_t chunk = std::min<std::size_t>(n, 1u << 30);
    z.next_out = to;
    z.avail_out = static_cast<uInt>(chunk);
    while (z.avail_out > 0) {
      const int result = inflate(&z, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        state_->ended = true;
        break;
      }
      if (result != Z_OK) {  // damaged, or the data ran out
        state_->ok = false;
        return false;
      }
    }
    if (z.avail_out > 0) return false;
    to += chunk;
    n -= chunk;
  }
  return true;
}

bool ZlibReader::Skip(std::uint64_t n) {
  return SkipByReading(n, [this](void* out, std::size_t count) { return Read(out, count); });
}

bool ZlibReader::RestIsIntact() {
  std::uint8_t scratch[16384];
  z_stream& z = state_->z;
  while (state_->ok && !state_->ended) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) state_->ended = true;
    if (result != Z_OK && result != Z_STREAM_END) state_->ok = false;
  }
  return state_->ok;
}

}  // namespace petlehod
