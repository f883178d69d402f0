// The view state file's zlib streams: what the parallel compressor joins must be one standard stream that
// zlib itself inflates, whatever mix of compressible, incompressible and tiny input it is given.
#include "persistence/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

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
    EXPECT_TRUE(reader.Finish());
    std::uint8_t more = 0;
    EXPECT_FALSE(reader.Read(&more, 1));  // nothing beyond the end
  }
  Bytes damaged = stream;
  damaged[damaged.size() - 1] ^= 1;
  ZlibReader reader(damaged);
  Bytes all(data.size());
  // The data itself is whole, the checksum is not: found while reading the last bytes or at the end.
  EXPECT_FALSE(reader.Read(all.data(), all.size()) && reader.Finish());
  const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  ZlibReader short_reader(cut);
  EXPECT_FALSE(short_reader.Read(all.data(), all.size()));
}

}  // namespace
