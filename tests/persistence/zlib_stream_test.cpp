// The view state file's zlib streams: what the parallel compressor joins must be one standard stream that
// zlib itself inflates, whatever mix of compressible, incompressible and tiny input it is given.
#include "persistence/zlib_stream.h"

#include "imaging/byte_input.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

using namespace petlehod;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic pseudo-random bytes: incompressible.
Bytes Noise(std::size_t size, std::uint64_t state) {
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<std::uint8_t>(state >> 56);
  }
  return bytes;
}

// Rows of a chart-like pattern: compresses well, with matches reaching back a whole row.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i % 3000) / 10 * 7 + (i / 30000) % 5);
  return bytes;
}

Bytes Inflate(const Bytes& stream, std::size_t expected_size) {
  Bytes out(expected_size + 1);
  uLongf size = static_cast<uLongf>(out.size());
  const int result = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
  if (result != Z_OK) return {};
  out.resize(size);
  return out;
}

Bytes Concatenated(const std::vector<Bytes>& spans) {
  Bytes all;
  for (const Bytes& s : spans)
    all.insert(all.end(), s.begin(), s.end());
  return all;
}

Bytes Compressed(const std::vector<Bytes>& spans, int threads) {
  std::vector<ByteSpan> input(spans.begin(), spans.end());
  return CompressZlib(input, threads).Joined();
}

TEST(ZlibStream, EveryMixOfInputInflatesWithZlibToTheSameBytes) {
  const struct {
    const char* name;
    std::vector<Bytes> spans;
  } cases[] = {
      {"nothing", {}},
      {"one empty span", {Bytes{}}},
      {"a few bytes", {Bytes{1, 2, 3}}},
      {"small spans gathered", {Bytes(75, 7), Bytes{0}, Bytes(300, 9)}},
      {"one compressible part", {Pattern(1 << 20)}},
      {"several compressible parts", {Pattern(20 << 20)}},
      {"incompressible, stored", {Noise(3 << 20, 1)}},
      {"head, rows in parts, tail", {Bytes(75, 1), Pattern(9 << 20), Bytes{0}}},
      {"compressible then noise then compressible", {Pattern(5 << 20), Noise(9 << 20, 2), Pattern(70000)}},
      {"noise that ends the stream", {Pattern(200000), Noise(100000, 3)}},
  };
  for (const auto& c : cases) {
    const Bytes expected = Concatenated(c.spans);
    const Bytes stream = Compressed(c.spans, 2);
    ASSERT_GE(stream.size(), 2u) << c.name;
    EXPECT_EQ(stream[0], 0x78) << c.name;
    EXPECT_EQ(stream[1], 0x9C) << c.name;
    EXPECT_EQ(Inflate(stream, expected.size()), expected) << c.name;
    // The parts do not depend on one another: one thread makes the same bytes.
    EXPECT_EQ(Compressed(c.spans, 1), stream) << c.name;
  }
}

TEST(ZlibStream, CompressibleDataShrinksAndNoiseIsStoredWithLittleOverhead) {
  const Bytes pattern = Pattern(16 << 20);
  EXPECT_LT(Compressed({pattern}, 0).size(), pattern.size() / 50);
  const Bytes noise = Noise(16 << 20, 4);
  const std::size_t stored = Compressed({noise}, 0).size();
  EXPECT_GE(stored, noise.size());
  EXPECT_LT(stored, noise.size() + noise.size() / 10000 + 64);
}

TEST(ZlibStream, AStreamBeyondItsLimitIsRefusedAndOneAtItIsMade) {
  const Bytes pattern = Pattern(16 << 20), noise = Noise(6 << 20, 6);
  const ByteSpan mixed[] = {pattern, noise};
  const std::uint64_t size = CompressZlib(mixed, 2).Size();
  for (const int threads : {1, 2}) {
    EXPECT_EQ(CompressZlib(mixed, threads, size).Size(), size) << threads;
    EXPECT_THROW(CompressZlib(mixed, threads, size - 1), std::length_error) << threads;
    // Noise far beyond the limit is refused although it is stored, not compressed.
    EXPECT_THROW(CompressZlib(mixed, threads, 1 << 20), std::length_error) << threads;
  }
}

TEST(ZlibStream, StoredPartsPointIntoTheInputInsteadOfCopyingIt) {
  const Bytes noise = Noise(1 << 20, 5);
  const ByteSpan input[] = {noise};
  const ZlibStream stream = CompressZlib(input, 1);
  bool points_into_input = false;
  for (const std::string_view piece : stream.Pieces()) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
    points_into_input |= p >= noise.data() && p < noise.data() + noise.size();
  }
  EXPECT_TRUE(points_into_input);
}

// A raw deflate stream made by zlib itself with the given strategy, flushed midway when asked.
Bytes ZlibRawDeflate(const Bytes& data, int level, int strategy, bool flush_midway) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const std::size_t half = flush_midway ? data.size() / 2 : 0;
  z.next_in = const_cast<std::uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(half);
  if (half > 0) deflate(&z, Z_FULL_FLUSH);
  z.avail_in = static_cast<uInt>(data.size() - half);
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's own view of the same: inflating block by block, the last block's header and the stream's end.
void ZlibLastBlock(const Bytes& stream, std::uint64_t& last_header, std::uint64_t& end) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<std::uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  Bytes scratch(1 << 16);
  std::uint64_t header = 0;
  for (;;) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    if (inflate(&z, Z_BLOCK) != Z_OK) break;
    if ((z.data_type & 128) == 0) continue;
    const std::uint64_t at = static_cast<std::uint64_t>(z.next_in - stream.data()) * 8 - (z.data_type & 7);
    if (z.data_type & 64) {
      last_header = header;
      end = at;
      break;
    }
    header = at;
  }
  inflateEnd(&z);
}

TEST(ZlibStream, FindsTheLastBlockOfEveryKindOfDeflateStream) {
  const Bytes text = [] {
    Bytes t;
    const std::string line = "knit 2, purl 2, repeat to the end of the row; ";
    for (int i = 0; i < 3000; ++i)
      t.insert(t.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(10 + i % 37));
    return t;
  }();
  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"dynamic codes", ZlibRawDeflate(Pattern(3 << 20), 6, Z_DEFAULT_STRATEGY, false)},
      {"fixed codes", ZlibRawDeflate(text, 6, Z_FIXED, false)},
      {"fixed codes, flushed midway", ZlibRawDeflate(text, 6, Z_FIXED, true)},
      {"literals only", ZlibRawDeflate(Noise(200000, 9), 6, Z_HUFFMAN_ONLY, false)},
      {"stored", ZlibRawDeflate(Noise(200000, 9), 0, Z_DEFAULT_STRATEGY, false)},
      {"runs", ZlibRawDeflate(Bytes(1 << 20, 42), 9, Z_RLE, true)},
      {"empty", ZlibRawDeflate(Bytes{}, 6, Z_DEFAULT_STRATEGY, false)},
  };
  for (const auto& c : cases) {
    std::uint64_t expected_header = 1, expected_end = 0, header = 2, end = 3;
    ZlibLastBlock(c.stream, expected_header, expected_end);
    ASSERT_TRUE(FindLastDeflateBlock(c.stream, header, end)) << c.what;
    EXPECT_EQ(header, expected_header) << c.what;
    EXPECT_EQ(end, expected_end) << c.what;
    EXPECT_EQ((end + 7) / 8, c.stream.size()) << c.what;
    // Cut short or with a block type that does not exist, it is no complete stream.
    if (c.stream.size() > 4) {
      EXPECT_FALSE(FindLastDeflateBlock(ByteSpan(c.stream.data(), c.stream.size() - 3), header, end))
          << c.what;
    }
    Bytes bad = c.stream;
    bad[0] |= 0x06;  // BTYPE 11
    EXPECT_FALSE(FindLastDeflateBlock(bad, header, end)) << c.what;
  }
}

TEST(ZlibStream, InflatingAtOnceTellsFitTooLittleRoomAndDamage) {
  const Bytes data = Pattern(300000);
  const Bytes stream = Compressed({data}, 2);
  Bytes out(data.size());
  std::size_t produced = 0;
  EXPECT_EQ(InflateZlib(stream, out.data(), out.size(), produced), InflateResult::kOk);
  EXPECT_EQ(produced, data.size());
  EXPECT_EQ(out, data);
  EXPECT_EQ(InflateZlib(stream, out.data(), out.size() - 1, produced), InflateResult::kNoRoom);

  Bytes damaged = stream;
  damaged[damaged.size() - 2] ^= 0x40;  // in the checksum
  EXPECT_EQ(InflateZlib(damaged, out.data(), out.size(), produced), InflateResult::kDamaged);
  const Bytes cut(stream.begin(), stream.end() - 5);
  EXPECT_EQ(InflateZlib(cut, out.data(), out.size(), produced), InflateResult::kDamaged);
}

TEST(ZlibStream, ReaderTakesTheStreamInPiecesAndChecksItsEnd) {
  const Bytes data = Pattern(100000);
  const Bytes stream =
      Compressed({Bytes(data.begin(), data.begin() + 40), Bytes(data.begin() + 40, data.end())}, 2);
  {
    ZlibReader reader(stream);
    Bytes head(40), rest(data.size() - 40 - 10);
    ASSERT_TRUE(reader.Read(head.data(), head.size()));
    ASSERT_TRUE(reader.Skip(10));
    ASSERT_TRUE(reader.Read(rest.data(), rest.size()));
    EXPECT_EQ(head, Bytes(data.begin(), data.begin() + 40));
    EXPECT_EQ(rest, Bytes(data.begin() + 50, data.end()));
    EXPECT_TRUE(reader.RestIsIntact());
    std::uint8_t more = 0;
    EXPECT_FALSE(reader.Read(&more, 1));  // nothing beyond the end
  }
  Bytes damaged = stream;
  damaged[damaged.size() - 1] ^= 1;
  ZlibReader reader(damaged);
  Bytes all(data.size());
  // The data itself is whole, the checksum is not: found while reading the last bytes or at the end.
  EXPECT_FALSE(reader.Read(all.data(), all.size()) && reader.RestIsIntact());
  const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  ZlibReader short_reader(cut);
  EXPECT_FALSE(short_reader.Read(all.data(), all.size()));
}

// A span in its own parts between a small head and a one-byte tail, the way an image record is laid out:
// the span's parts lie between the head's stored block and the tail's final block with the checksum.
struct SpanStream {
  Bytes stream;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

SpanStream StreamOfSpan(const Bytes& span) {
  const Bytes head(100, 7), tail(1, 0);
  SpanStream s;
  s.stream = Compressed({head, span, tail}, 2);
  s.begin = 2 + 5 + head.size();
  s.end = s.stream.size() - 6 - 4;
  return s;
}

struct SpanInflated {
  bool ok = false;
  Bytes out;
  std::uint32_t adler = 0;
};

SpanInflated InflateSpan(const Bytes& stream, std::uint64_t begin, std::uint64_t end, std::size_t size,
                         int threads) {
  SpanInput input(ByteSpan(stream.data(), stream.size()));
  SpanInflated r;
  r.out.assign(size, 0xEE);
  r.ok = InflateSpanParts(input, begin, end, r.out.data(), size, r.adler, threads);
  return r;
}

std::uint32_t Adler(const Bytes& data) {
  return static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
}

std::size_t CountPartEnds(const Bytes& stream) {
  const std::string_view bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
  std::size_t count = 0;
  for (std::size_t at = bytes.find(std::string_view("\0\0\xFF\xFF", 4)); at != std::string_view::npos;
       at = bytes.find(std::string_view("\0\0\xFF\xFF", 4), at + 1))
    ++count;
  return count;
}

// Every way a span's parts can come: compressed, stored, the two in turn, and a compressed part whose
// stored blocks hold bytes that look like a part's end. Both walks, alone and meeting.
TEST(ZlibStream, ASpansPartsInflateOnOneOrTwoThreads) {
  constexpr std::size_t kMiB = 1u << 20;
  // Noise with the bytes of a part's end at `every` bytes from `from` on: kept as they are in stored
  // blocks, in a stored part or in a compressed one.
  const auto marked = [](Bytes noise, std::size_t from, std::size_t every) {
    for (std::size_t i = from; i + 4 <= noise.size(); i += every)
      noise[i] = noise[i + 1] = 0, noise[i + 2] = noise[i + 3] = 0xFF;
    return noise;
  };
  const Bytes ends_in_compressed = Concatenated({marked(Noise(2 * kMiB, 12), 300000, 500000), Bytes(3 * kMiB, 0),
                                                 marked(Noise(2 * kMiB, 13), 300000, 500000), Bytes(3 * kMiB, 0)});
  const struct {
    const char* name;
    Bytes span;
    std::size_t part_ends = 0;  // at least as many part ends in the stream as that
  } cases[] = {
      {"one part", Pattern(kSpanOwnPartsFrom)},
      {"three compressed parts", Pattern(16 * kMiB + 1000)},
      {"stored parts", Noise(16 * kMiB + 5, 3)},
      {"stored, compressed, stored", Concatenated({Noise(7 * kMiB, 4), Pattern(7 * kMiB), Noise(7 * kMiB, 5)})},
      {"compressed, stored, compressed", Concatenated({Pattern(7 * kMiB), Noise(7 * kMiB, 6), Pattern(7 * kMiB)})},
      {"a stored part full of ends", Concatenated({marked(Noise(5 * kMiB, 11), 0, 4096), Bytes(5 * kMiB, 0)}), 1000},
      {"ends inside compressed parts", ends_in_compressed, 2 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SpanStream s = StreamOfSpan(c.span);
    ASSERT_EQ(Inflate(s.stream, c.span.size() + 101), Concatenated({Bytes(100, 7), c.span, Bytes(1, 0)}));
    ASSERT_GE(CountPartEnds(s.stream), c.part_ends);
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(threads);
      const SpanInflated r = InflateSpan(s.stream, s.begin, s.end, c.span.size(), threads);
      ASSERT_TRUE(r.ok);
      EXPECT_TRUE(r.out == c.span);
      EXPECT_EQ(r.adler, Adler(c.span));
    }
  }
}

// What is not a span's parts is refused, whatever the threads: a stream of another writer, a stretch off
// by a byte, a span of another size. Damage anywhere never passes for the span: refused, or a checksum
// that is not the span's.
TEST(ZlibStream, ASpansPartsAreRefusedOrTellTheirDamage) {
  constexpr std::size_t kMiB = 1u << 20;
  const Bytes span = Concatenated({Pattern(9 * kMiB), Noise(9 * kMiB, 8)});
  const SpanStream s = StreamOfSpan(span);
  Bytes foreign(compressBound(static_cast<uLong>(span.size())));
  uLongf foreign_size = static_cast<uLongf>(foreign.size());
  ASSERT_EQ(compress2(foreign.data(), &foreign_size, span.data(), static_cast<uLong>(span.size()), 6), Z_OK);
  foreign.resize(foreign_size);
  for (const int threads : {1, 2}) {
    EXPECT_FALSE(InflateSpan(foreign, 2, foreign.size() - 4, span.size(), threads).ok);
    EXPECT_FALSE(InflateSpan(s.stream, s.begin + 1, s.end, span.size(), threads).ok);
    EXPECT_FALSE(InflateSpan(s.stream, s.begin, s.end - 1, span.size(), threads).ok);
    EXPECT_FALSE(InflateSpan(s.stream, s.begin, s.end, span.size() - 1, threads).ok);
  }
  std::vector<std::uint64_t> places;
  for (std::uint64_t at = s.begin; at < s.end; at += 997 * 1024)
    places.push_back(at);
  for (std::uint64_t back = 1; back <= 6; ++back)
    places.push_back(s.end - back);  // the last part's end
  for (const std::uint64_t at : places) {
    SCOPED_TRACE(at);
    Bytes damaged = s.stream;
    damaged[at] ^= 0x24;
    const SpanInflated r = InflateSpan(damaged, s.begin, s.end, span.size(), 2);
    EXPECT_FALSE(r.ok && r.adler == Adler(span)) << "damage not found";
  }
}

}  // namespace
