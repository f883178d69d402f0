// The image readers, on images made here with the formats' own encoders (JPEG, PNG, JPEG 2000) or written
// byte by byte (BMP), and the choice of reader by file name.
#include <gtest/gtest.h>
#include <openjpeg.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/file_error.h"
#include "imaging/image_formats.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"
#include "support/allocation_probe.h"
#include "support/fuzz_corpus.h"
#include "support/no_read_override.h"
#include "support/test_images.h"

// GCC 12 warns about members left out of designated initializers; leaving them at their defaults is the
// point of the fixture descriptions below.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace petlehod;

namespace {

// Wraps the whole of a byte vector as a span; the cut-short tests call first(n) on it to feed a
// reader only the first n bytes without copying the file.
ByteSpan Span(const Bytes& bytes) {
  return ByteSpan(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------------------------------------
// Comparing images

// One pixel as a test sees it: the gray level, palette index or bit in v[0], or blue, green, red in v[0..2];
// alpha -1 when the image has none.
struct Px {
  // A channel left at -1 counts as absent, and Near treats present against absent as a mismatch,
  // so a gray pixel never matches a colour one even when the values agree.
  std::array<int, 3> v{-1, -1, -1};
  int alpha = -1;
};

// Only v[0] is set; the other two channels stay absent, which matches what PixelAt reads from
// 1-bit, 8-bit gray and palette rows.
Px Gray(int value, int alpha = -1) {
  return Px{{value, -1, -1}, alpha};
}
// The channels are stored blue first to match the byte order PixelAt reads from ie24RGB rows:
// Rgb(220, 30, 40) holds v = {40, 30, 220}.
Px Rgb(int r, int g, int b, int alpha = -1) {
  return Px{{b, g, r}, alpha};
}

// Reads one pixel straight from the bitmap's rows, so a test checks the stored bytes and not some
// converted view. Formats outside the four handled leave every channel at -1.
Px PixelAt(const Bitmap& bitmap, int x, int y) {
  Px px;
  const std::uint8_t* row = bitmap.Row(y);
  switch (bitmap.Format()) {
    case PixelFormat::ie1g:
      // The leftmost pixel sits in the byte's top bit: x = 9 reads bit 6 of row[1], since 9 / 8 =
      // 1 and 7 - 9 % 8 = 6.
      px.v[0] = row[x / 8] >> (7 - x % 8) & 1;
      break;
    case PixelFormat::ie8p:
    case PixelFormat::ie8g:
      px.v[0] = row[x];
      break;
    case PixelFormat::ie24RGB:
      px.v = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      break;
    default:
      break;
  }
  // Alpha lives in its own plane of one byte a pixel, read only when the bitmap says it has one;
  // otherwise alpha stays -1.
  if (bitmap.HasAlpha()) px.alpha = bitmap.AlphaRow(y)[x];
  return px;
}

// Two pixels match when each channel is present in both or absent in both and the values differ by
// at most the tolerance. Absent against absent gives a difference of 0, so it always passes.
bool Near(const Px& a, const Px& b, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if ((a.v[i] < 0) != (b.v[i] < 0) || std::abs(a.v[i] - b.v[i]) > tolerance) return false;
  }
  return (a.alpha < 0) == (b.alpha < 0) && std::abs(a.alpha - b.alpha) <= tolerance;
}

// Prints channels in stored order, blue first for colour: Rgb(220, 30, 40, 128) prints as
// "(40,30,220 a128)".
std::string Describe(const Px& px) {
  std::ostringstream text;
  text << '(' << px.v[0];
  if (px.v[1] >= 0) text << ',' << px.v[1] << ',' << px.v[2];
  if (px.alpha >= 0) text << " a" << px.alpha;
  text << ')';
  return text.str();
}

// Checks size, format, whether there is alpha, and every pixel (reporting the first few that differ).
void ExpectImage(const Bitmap& bitmap, int width, int height, PixelFormat format,
                 const std::function<Px(int x, int y)>& expected, int tolerance = 0) {
  // An ASSERT failing here returns only from this helper; the calling test goes on, so callers
  // place nothing after it that relies on the image being right.
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  ASSERT_EQ(bitmap.Format(), format);
  // Whether alpha is expected is taken from pixel (0, 0) alone, so an expectation function must
  // give alpha for every pixel or for none.
  ASSERT_EQ(bitmap.HasAlpha(), expected(0, 0).alpha >= 0);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Px want = expected(x, y);
      const Px got = PixelAt(bitmap, x, y);
      // wrong is incremented only for mismatches, thanks to the short-circuit, and every mismatch
      // is counted, but only the first five are reported so a wholly wrong image does not flood
      // the log.
      if (!Near(got, want, tolerance) && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << Describe(got) << ", want "
                      << Describe(want);
      }
    }
  }
  // The count covers all mismatches, including those not printed.
  EXPECT_EQ(wrong, 0);
}

// The bytes that pad rows to 32 bits carry nothing left over from memory.
void ExpectZeroPadding(const Bitmap& bitmap) {
  // Bytes actually holding pixels, rounded up: 34 pixels of 24 bits use 102 bytes, and 11 pixels
  // of 1 bit use 2; every byte from there to RowLength() must be zero.
  const std::size_t used = (static_cast<std::size_t>(bitmap.Width()) * bitmap.BitsPerPixel() + 7) / 8;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (std::size_t i = used; i < bitmap.RowLength(); ++i) {
      ASSERT_EQ(bitmap.Row(y)[i], 0) << "row " << y;
    }
  }
}

// A reader that fails leaves nothing behind.
void ExpectFailsCleanly(bool (*read)(ByteSpan, Bitmap&), ByteSpan data) {
  // Allocated beforehand so that finding the bitmap empty afterwards shows the reader cleared it,
  // not that it was never touched.
  Bitmap out;
  out.Allocate(3, 3, PixelFormat::ie8g);  // something to be cleared
  EXPECT_FALSE(read(data, out));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(out.Format(), PixelFormat::ienull);
  EXPECT_FALSE(out.HasAlpha());
}

// Every reader decodes inside the one guard: whatever goes wrong in there, the reader returns false and an
// empty bitmap; what it does return has clean row padding, whatever the decoding left there.
TEST(GuardedRead, FailuresLeaveNothingAndImagesHaveCleanPadding) {
  // Fills every byte of each row, padding included, with 0xAB, so that clean padding after
  // GuardedRead can only come from the guard zeroing it.
  const auto image = [](Bitmap& out) {
    out.Allocate(5, 2, PixelFormat::ie24RGB);
    for (int y = 0; y < out.Height(); ++y)
      std::memset(out.Row(y), 0xAB, out.RowLength());
  };
  // Each case pairs a decode step run inside the guard with whether the guard must report success;
  // every step but one allocates an image before returning or throwing.
  const struct {
    // Label for SCOPED_TRACE.
    const char* what;
    std::function<bool(Bitmap&)> decode;
    // Expected result of GuardedRead, and whether the bitmap must hold the 5 x 2 image or be
    // empty.
    bool ok;
  } cases[] = {
      {"an image", [&](Bitmap& out) { return image(out), true; }, true},
      {"refused half way", [&](Bitmap& out) { return image(out), false; }, false},
      {"success without an image", [](Bitmap&) { return true; }, false},
      {"memory ran out", [&](Bitmap& out) -> bool { image(out), throw std::bad_alloc(); }, false},
      {"a size too long", [&](Bitmap& out) -> bool { image(out), throw std::length_error("rows"); }, false},
      {"no thread to be had",
       [&](Bitmap& out) -> bool {
         // The comma operator allocates first and then throws, so the guard meets an exception
         // with a half-made image still in the bitmap.
         image(out), throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       false},
  };
  // Each case starts from its own bitmap, so nothing carries over between them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap out;
    // A 3 x 3 image the guard must either replace with the 5-wide one or clear.
    out.Allocate(3, 3, PixelFormat::ie8g);  // something to be replaced
    // The decode lambda writes into the same bitmap the guard was given; GuardedRead sees only a
    // callable returning bool.
    EXPECT_EQ(imaging_bytes::GuardedRead(out, [&] { return c.decode(out); }), c.ok);
    if (c.ok) {
      // Width 5 shows the decoded image replaced the 3 x 3 one rather than being ignored.
      EXPECT_EQ(out.Width(), 5);
      ExpectZeroPadding(out);
    } else {
      // A decode that returns true but leaves no image counts as failure too, as the third case
      // checks.
      EXPECT_TRUE(out.IsEmpty());
      EXPECT_FALSE(out.HasAlpha());
    }
  }
}

// Cut points spread over a file, from its first bytes to just before the end.
std::vector<std::size_t> CutPoints(std::size_t size) {
  // For a file of 100 bytes this gives 0, 1, 2, 8, 30, 20, 33, 50, 66, 80, 87, 98. For a small
  // file, size - 20 and size - 13 wrap around to huge unsigned values, which the filter below
  // drops; duplicates are kept.
  std::vector<std::size_t> cuts = {
      0, 1, 2, 8, 30, size / 5, size / 3, size / 2, 2 * size / 3, size - 20, size - 13, size - 2};
  // Drops every cut at or past the end, so each cut leaves the file shorter than it is.
  cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [&](std::size_t cut) { return cut >= size; }),
             cuts.end());
  // Cuts are not sorted; callers treat each one on its own.
  return cuts;
}

// A linear congruential generator: the same seed always gives the same bytes, and different tests
// use different seeds so their garbage differs.
Bytes Garbage(std::size_t size, unsigned state) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Keeps bits 16 to 23 of the state, skipping the low bits, which repeat with short periods in
    // this kind of generator.
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------------------
// JPEG

// A busy colour picture, so that a JPEG of it has plenty of entropy-coded data to cut into.
Bytes NoisyJpeg(bool progressive) {
  // Quality 90 keeps much of the noise, so the entropy-coded data is long compared with the
  // headers and most cut points land inside it.
  JpegInput input;
  input.progressive = progressive;
  input.quality = 90;
  return EncodeJpeg(input, 64, 64, [](int x, int y, std::uint8_t* s) {
    // A multiplicative hash of the coordinates, so neighbouring pixels differ sharply; the
    // products wrap around as unsigned values.
    const unsigned h = static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u;
    s[0] = static_cast<std::uint8_t>(h >> 24);
    s[1] = static_cast<std::uint8_t>(h >> 16);
    // The third channel is a plain ramp, 0 at the left edge to 252 at x = 63.
    s[2] = static_cast<std::uint8_t>(x * 4);
  });
}

// Each case encodes a 34 x 32 picture of four flat quadrants with the given settings and checks
// the decoded format and the colour at each quadrant's centre.
TEST(ReadJpeg, DecodesEachColourSpaceIntoItsFormat) {
  // Four flat quadrants (16 x 16, whole MCUs even with 4:2:0), compared at their centres. The image is 34
  // pixels wide so that its rows need padding.
  struct Case {
    const char* what;
    // Positional initializers of the encoder settings; the empty one keeps the defaults, which the
    // first case labels YCbCr 4:2:0, and the later ones also set the stored colour space, the
    // Adobe segment and progressive coding.
    JpegInput input;
    // Only the first components entries of each array are written, so gray cases give one sample
    // and CMYK ones four.
    std::array<std::array<std::uint8_t, 4>, 4> quadrants;  // samples as written
    PixelFormat format;
    std::array<Px, 4> expected;
  };
  // Adobe CMYK worked through for {200, 100, 50, 200}: 200 * 200 / 255 = 157, 100 * 200 / 255 =
  // 78, 50 * 200 / 255 = 39. Plain CMYK inverts each ink first: {35, 225, 215, 0} becomes 220, 30,
  // 40 at full light.
  const Case cases[] = {
      {"YCbCr 4:2:0",
       {},
       {{{220, 30, 40}, {30, 200, 60}, {20, 40, 210}, {240, 230, 200}}},
       PixelFormat::ie24RGB,
       {Rgb(220, 30, 40), Rgb(30, 200, 60), Rgb(20, 40, 210), Rgb(240, 230, 200)}},
      {"RGB stored as RGB",
       {JCS_RGB, 3, JCS_RGB},
       {{{220, 30, 40}, {30, 200, 60}, {20, 40, 210}, {240, 230, 200}}},
       PixelFormat::ie24RGB,
       {Rgb(220, 30, 40), Rgb(30, 200, 60), Rgb(20, 40, 210), Rgb(240, 230, 200)}},
      {"progressive",
       {JCS_RGB, 3, JCS_YCbCr, true, true},
       {{{220, 30, 40}, {30, 200, 60}, {20, 40, 210}, {240, 230, 200}}},
       PixelFormat::ie24RGB,
       {Rgb(220, 30, 40), Rgb(30, 200, 60), Rgb(20, 40, 210), Rgb(240, 230, 200)}},
      {"gray",
       {JCS_GRAYSCALE, 1, JCS_GRAYSCALE},
       {{{30}, {100}, {170}, {240}}},
       PixelFormat::ie8g,
       {Gray(30), Gray(100), Gray(170), Gray(240)}},
      // Adobe CMYK stores each channel inverted: 255 is no ink. Light passed = C' * K' / 255.
      {"Adobe CMYK",
       {JCS_CMYK, 4, JCS_CMYK},
       {{{220, 30, 40, 255}, {255, 255, 255, 128}, {200, 100, 50, 200}, {255, 255, 255, 255}}},
       PixelFormat::ie24RGB,
       {Rgb(220, 30, 40), Rgb(128, 128, 128), Rgb(157, 78, 39), Rgb(255, 255, 255)}},
      {"Adobe YCCK",
       {JCS_CMYK, 4, JCS_YCCK},
       {{{220, 30, 40, 255}, {255, 255, 255, 128}, {200, 100, 50, 200}, {255, 255, 255, 255}}},
       PixelFormat::ie24RGB,
       {Rgb(220, 30, 40), Rgb(128, 128, 128), Rgb(157, 78, 39), Rgb(255, 255, 255)}},
      // Without the Adobe segment the samples are ink amounts.
      {"plain CMYK",
       {JCS_CMYK, 4, JCS_CMYK, false},
       {{{35, 225, 215, 0}, {0, 0, 0, 127}, {0, 0, 0, 0}, {255, 255, 255, 255}}},
       PixelFormat::ie24RGB,
       {Rgb(220, 30, 40), Rgb(128, 128, 128), Rgb(255, 255, 255), Rgb(0, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = EncodeJpeg(c.input, 34, 32, [&](int x, int y, std::uint8_t* s) {
      // Quadrant index counts top-left 0, top-right 1, bottom-left 2, bottom-right 3: pixel (24,
      // 8) takes quadrants[1]. Columns 32 and 33 fall in the right-hand quadrants.
      const auto& q = c.quadrants[(y >= 16 ? 2 : 0) + (x >= 16 ? 1 : 0)];
      // copy_n writes exactly as many samples as the encoder takes per pixel.
      std::copy_n(q.begin(), c.input.components, s);
    });
    Bitmap out;
    ASSERT_TRUE(ReadJpeg(Span(file), out));
    ASSERT_EQ(out.Width(), 34);
    ASSERT_EQ(out.Height(), 32);
    ASSERT_EQ(out.Format(), c.format);
    EXPECT_FALSE(out.HasAlpha());
    // Centres sit 8 pixels from every quadrant edge, away from where chroma subsampling and block
    // transforms blur neighbouring colours; the tolerance of 4 absorbs the rest of the lossy
    // coding.
    const int centres[4][2] = {{8, 8}, {24, 8}, {8, 24}, {24, 24}};
    for (int q = 0; q < 4; ++q) {
      const Px got = PixelAt(out, centres[q][0], centres[q][1]);
      EXPECT_TRUE(Near(got, c.expected[q], 4)) << "quadrant " << q << ": " << Describe(got);
    }
    // A width of 34 leaves padding at the end of each row (102 of the row's bytes carry pixels).
    ExpectZeroPadding(out);
  }
}

// Each case asks for a minimum size and checks the decoder took the smallest scale M/8, M from 1
// to 8, giving at least that size in both directions, or the full size when none does.
TEST(ReadJpeg, ReducedPicksTheSmallestScaleThatIsLargeEnough) {
  const Bytes file = EncodeJpeg({}, 64, 48, [](int, int, std::uint8_t* s) {
    s[0] = 200;
    s[1] = 120;
    s[2] = 40;
  });
  struct Case {
    int min_width, min_height;
    // At scale M/8 the 64 x 48 image becomes 8M x 6M: a minimum width of 17 needs M = 3 (24 wide),
    // since M = 2 gives only 16.
    int width, height;  // scale M/8 of 64 x 48
  };
  const Case cases[] = {
      {0, 0, 8, 6},        // nothing asked: 1/8
      {8, 1000, 8, 6},     // exactly wide enough at 1/8
      {9, 1000, 16, 12},   // 2/8
      {17, 1000, 24, 18},  // 3/8: the width decides
      {1000, 40, 56, 42},  // 7/8: the height decides
      {65, 49, 64, 48},    // more than the image: the full size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min_width << " x " << c.min_height);
    Bitmap out;
    ASSERT_TRUE(ReadJpegReduced(Span(file), out, c.min_width, c.min_height));
    EXPECT_EQ(out.Width(), c.width);
    EXPECT_EQ(out.Height(), c.height);
    // The picture is one flat colour, so the centre pixel of any scaled output must be that colour
    // within the lossy tolerance.
    EXPECT_TRUE(Near(PixelAt(out, out.Width() / 2, out.Height() / 2), Rgb(200, 120, 40), 4));
  }
}

// A JPEG missing only its end marker is whole and loads the same pixels. Cut inside its image data it
// loads at its full size with what the data before the cut gives (the top rows, for a baseline file); cut
// before the image data starts it loads nothing.
TEST(ReadJpeg, FileCutShortLoadsWhatItHoldsOnceItsImageDataStarts) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    // Both the baseline and the progressive fixture go through the same cuts; only the check of
    // the top rows is kept to baseline.
    const Bytes file = NoisyJpeg(progressive);
    Bitmap whole;
    ASSERT_TRUE(ReadJpeg(Span(file), whole));
    // Compares whole rows, padding included, against the complete decode, for the first rows rows.
    const auto same_rows = [&](const Bitmap& b, int rows) {
      for (int y = 0; y < rows; ++y) {
        if (std::memcmp(b.Row(y), whole.Row(y), whole.RowLength()) != 0) return false;
      }
      return true;
    };
    Bitmap without_end;
    // Dropping the last two bytes removes exactly the end-of-image marker, FF D9.
    ASSERT_TRUE(ReadJpeg(Span(file).first(file.size() - 2), without_end));
    EXPECT_TRUE(same_rows(without_end, whole.Height()));

    // The first scan's data starts after its header (the marker, then the header's length).
    const Bytes start_of_scan = {0xFF, 0xDA};
    // Offset of the first FF DA pair, taken as the first start-of-scan marker.
    const std::size_t scan = static_cast<std::size_t>(
        std::search(file.begin(), file.end(), start_of_scan.begin(), start_of_scan.end()) - file.begin());
    // The two bytes after the marker hold the scan header's length, so they must lie inside the
    // file.
    ASSERT_LT(scan + 4, file.size());
    // The length counts itself but not the marker: a scan header of length 12 starting at offset
    // 600 puts the data at 600 + 2 + 12 = 614. The shift binds tighter than the OR, so this is a
    // big-endian 16-bit read.
    const std::size_t data_start = scan + 2 + (file[scan + 2] << 8 | file[scan + 3]);
    for (const std::size_t cut : CutPoints(file.size())) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << file.size());
      // Cuts before any entropy-coded data must fail and leave an empty bitmap; later cuts must
      // load.
      if (cut < data_start) {
        ExpectFailsCleanly(&ReadJpeg, Span(file).first(cut));
        continue;
      }
      Bitmap out;
      // Past the start of the scan data the reader still succeeds and keeps the full size and
      // format, whatever the missing data leaves in the rows.
      ASSERT_TRUE(ReadJpeg(Span(file).first(cut), out));
      EXPECT_EQ(out.Width(), whole.Width());
      EXPECT_EQ(out.Height(), whole.Height());
      EXPECT_EQ(out.Format(), whole.Format());
      // Half the data gives a baseline file's first row of blocks in full.
      if (!progressive && cut - data_start > (file.size() - data_start) / 2) {
        // cut is at least data_start here, so the unsigned subtraction above cannot wrap. Eight
        // rows are the first row of 8 x 8 blocks.
        EXPECT_TRUE(same_rows(out, 8));
      }
    }
  }
}

TEST(ReadJpeg, RejectsWhatIsNotJpeg) {
  // An empty input must fail cleanly as well.
  const Bytes empty;
  const Bytes garbage = Garbage(4000, 1);
  Bytes no_start = NoisyJpeg(false);
  // Byte 0 stays FF, so the file now opens with the end-of-image marker FF D9 where FF D8 belongs.
  no_start[1] = 0xD9;  // end of image where the start must be
  // The cast gives all three list elements the type const Bytes*, since &no_start alone would be a
  // Bytes*.
  for (const Bytes* bytes : {&empty, &garbage, static_cast<const Bytes*>(&no_start)}) {
    ExpectFailsCleanly(&ReadJpeg, Span(*bytes));
  }
}

// A progressive file whose last scan is repeated: a few repeats still load (libjpeg only warns), thousands
// are refused instead of keeping the decoder busy.
TEST(ReadJpeg, LimitsTheNumberOfScans) {
  // The progressive fixture has several scans, so repeating its last one makes a file with many
  // more scans than it needs.
  const Bytes file = NoisyJpeg(true);
  const std::uint8_t sos[] = {0xFF, 0xDA};
  // Walks every FF DA pair and keeps the last; each search starts one byte after the previous
  // match.
  auto last_scan = file.end();
  for (auto at = std::search(file.begin(), file.end(), sos, sos + 2); at != file.end();
       at = std::search(at + 1, file.end(), sos, sos + 2)) {
    last_scan = at;
  }
  ASSERT_NE(last_scan, file.end());
  // The last scan's marker, header and data, without the end marker, so it can be appended again
  // and again.
  const Bytes scan(last_scan, file.end() - 2);  // up to the end marker
  // Five extra scans must still load; two thousand must be refused.
  for (const auto& [repeats, loads] : {std::pair{5, true}, std::pair{2000, false}}) {
    SCOPED_TRACE(repeats);
    // The file without its end marker, then the repeated scans, then the end marker put back.
    Bytes repeated(file.begin(), file.end() - 2);
    for (int i = 0; i < repeats; ++i) {
      repeated.insert(repeated.end(), scan.begin(), scan.end());
    }
    repeated.insert(repeated.end(), {0xFF, 0xD9});
    Bitmap out;
    EXPECT_EQ(ReadJpeg(Span(repeated), out), loads);
  }
}

// ---------------------------------------------------------------------------------------------------------
// PNG

struct PngImage {
  int width = 11;  // odd and over 8: 1-bit rows span two bytes, rows need padding, Adam7 uses every pass
  int height = 7;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  // An empty palette writes no PLTE chunk.
  std::vector<png_color> palette;
  // An empty vector writes no tRNS chunk for the palette.
  std::vector<std::uint8_t> palette_alpha;  // tRNS of a palette image
  // Left empty, no tRNS chunk is written for gray or colour images.
  std::optional<png_color_16> transparent;  // tRNS of a gray or colour image
  // width * height * channels samples, which EncodePng reads without checking the count;
  // FillSamples makes exactly that many.
  std::vector<std::uint16_t> samples;       // row by row, pixel by pixel, channel by channel
};

// Palette and plain gray images fall to the default: one sample a pixel, which for a palette image
// is the index.
int Channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Write callback for libpng: the io pointer given to png_set_write_fn is the output vector, and
// each block libpng produces is appended to it.
void AppendToBytes(png_structp png, png_bytep data, size_t length) {
  auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}
// Output goes to memory, so there is nothing to flush.
void NoFlush(png_structp) {}

// Writes a PNG in memory with libpng's own encoder from the description, packing the samples the
// way PNG stores rows.
Bytes EncodePng(const PngImage& image) {
  Bytes bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, &AppendToBytes, &NoFlush);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.color_type,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!image.palette.empty()) {
    png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  }
  if (!image.palette_alpha.empty()) {
    png_set_tRNS(png, info, image.palette_alpha.data(), static_cast<int>(image.palette_alpha.size()),
                 nullptr);
  }
  // The colour-key form of tRNS: no alpha table, count 0, and the key colour; libpng writes it in
  // the layout for the image's colour type.
  if (image.transparent) png_set_tRNS(png, info, nullptr, 0, &*image.transparent);
  // Header and ancillary chunks are written here, before any row.
  png_write_info(png, info);

  // Rows packed as PNG stores them: small depths several samples a byte from the high bits, 16 bits
  // big-endian.
  const int channels = Channels(image.color_type);
  // Bytes a packed row needs: 11 pixels of 2-bit gray are 22 bits, rounded up to 3 bytes.
  const std::size_t row_bytes = (static_cast<std::size_t>(image.width) * channels * image.bit_depth + 7) / 8;
  // Rows start zeroed because sub-byte samples are ORed into place below.
  std::vector<Bytes> rows(image.height, Bytes(row_bytes, 0));
  std::vector<png_bytep> row_pointers;
  for (int y = 0; y < image.height; ++y) {
    for (int i = 0; i < image.width * channels; ++i) {
      // Samples are read row by row, so sample i of row y is at y * width * channels + i.
      const std::uint16_t s = image.samples[static_cast<std::size_t>(y) * image.width * channels + i];
      if (image.bit_depth == 16) {
        rows[y][2 * i] = static_cast<std::uint8_t>(s >> 8);
        rows[y][2 * i + 1] = static_cast<std::uint8_t>(s);
      } else if (image.bit_depth == 8) {
        rows[y][i] = static_cast<std::uint8_t>(s);
      } else {
        const int per_byte = 8 / image.bit_depth;
        // Depth 2 fits 4 samples a byte; sample i = 5 goes to byte 1 at shift 8 - 2 * (1 + 1) = 4,
        // i.e. bits 5 and 4, the second slot from the top.
        rows[y][i / per_byte] |= static_cast<std::uint8_t>(s << (8 - image.bit_depth * (i % per_byte + 1)));
      }
    }
    row_pointers.push_back(rows[y].data());
  }
  // png_write_image takes the full rows and, for an interlaced image, writes every Adam7 pass from
  // them itself.
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  // Frees libpng's structures; the bytes collected so far are the finished file.
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// Fills the samples with a pattern that uses the whole range of the depth; 16-bit samples get a low byte
// unlike their high byte, so that a reader taking the wrong byte shows.
void FillSamples(PngImage& image) {
  const int channels = Channels(image.color_type);
  // Largest sample the depth can hold: 3 for 2 bits, 65535 for 16.
  const int max = (1 << image.bit_depth) - 1;
  const int palette_size = static_cast<int>(image.palette.size());
  image.samples.clear();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        int s = 0;
        if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
          // Palette indexes cycle through the palette, so every entry is used and every index is
          // valid.
          s = (x + 2 * y) % palette_size;
        } else if (image.bit_depth == 16) {
          const int high = (x * 37 + y * 11 + c * 67) & 255;
          // x = 1, y = 0, c = 0 gives high byte 37 and low byte (37 * 13 + 77) & 255 = 46, so the
          // sample is 9518; a reader keeping the low byte would show 46 instead of 37.
          s = high << 8 | ((high * 13 + 77) & 255);
        } else if (image.bit_depth == 8) {
          s = (x * 37 + y * 11 + c * 67 + 5) & 255;
        } else {
          // Small depths cycle through every value: at 2 bits, (x + 2y + c) % 4.
          s = (x + 2 * y + c) % (max + 1);
        }
        image.samples.push_back(static_cast<std::uint16_t>(s));
      }
    }
  }
}

// What a pixel of the PNG must read back as.
Px ExpectedPngPixel(const PngImage& image, int x, int y) {
  const int channels = Channels(image.color_type);
  // Samples of pixel (x, y) start at (y * width + x) * channels.
  const std::uint16_t* s = &image.samples[(static_cast<std::size_t>(y) * image.width + x) * channels];
  const int max = (1 << image.bit_depth) - 1;
  // Scales a sample to 0..255 with rounding: a 2-bit 1 gives 85, and the 16-bit 9518 gives 37, its
  // high byte.
  const auto to8 = [&](int v) { return static_cast<int>(std::lround(v * 255.0 / max)); };
  switch (image.color_type) {
    case PNG_COLOR_TYPE_PALETTE: {
      int alpha = -1;
      if (!image.palette_alpha.empty()) {
        // Entries past the end of tRNS are opaque: with alpha {0, 128, 30}, index 5 gets 255.
        alpha = s[0] < image.palette_alpha.size() ? image.palette_alpha[s[0]] : 255;
      }
      // Palette pixels are compared by index, which PixelAt reads from ie8p rows; the colours are
      // checked separately against Palette().
      return Gray(s[0], alpha);
    }
    case PNG_COLOR_TYPE_GRAY: {
      // The key is compared with the raw sample before scaling; matching pixels get alpha 0, all
      // others 255.
      const int alpha = image.transparent ? (s[0] == image.transparent->gray ? 0 : 255) : -1;
      // A 1-bit gray image reads back as bits in ie1g, so its expected value stays 0 or 1 instead
      // of 0 or 255.
      return Gray(image.bit_depth == 1 ? s[0] : to8(s[0]), alpha);
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return Gray(to8(s[0]), to8(s[1]));
    case PNG_COLOR_TYPE_RGB: {
      int alpha = -1;
      if (image.transparent) {
        const png_color_16& t = *image.transparent;
        // A colour pixel is transparent only when all three channels equal the key.
        alpha = s[0] == t.red && s[1] == t.green && s[2] == t.blue ? 0 : 255;
      }
      return Rgb(to8(s[0]), to8(s[1]), to8(s[2]), alpha);
    }
    default:
      // The remaining type is RGB with alpha, four samples a pixel, alpha last.
      return Rgb(to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3]));
  }
}

// Builds palette entries that differ from each other, so a reader mixing up entries or channels
// shows in the palette check.
std::vector<png_color> TestPalette(int size) {
  std::vector<png_color> palette;
  for (int i = 0; i < size; ++i) {
    palette.push_back(png_color{static_cast<png_byte>(i * 40), static_cast<png_byte>(255 - i * 30),
                                static_cast<png_byte>(i * i % 256)});
  }
  return palette;
}

TEST(ReadPng, KeepsEachKindInTheClosestFormat) {
  struct Case {
    const char* what;
    int color_type;
    int bit_depth;
    PixelFormat format;
    int palette_size = 0;  // palette images
    std::vector<std::uint8_t> palette_alpha = {};
    // The key is taken from pixel (1, 1), so at least one pixel of each such image is transparent;
    // ExpectedPngPixel finds every pixel with the same samples.
    bool transparent_key = false;  // tRNS names the colour of pixel (1, 1) transparent
  };
  const Case cases[] = {
      {"gray 1-bit", PNG_COLOR_TYPE_GRAY, 1, PixelFormat::ie1g},
      {"gray 2-bit", PNG_COLOR_TYPE_GRAY, 2, PixelFormat::ie8g},
      {"gray 4-bit", PNG_COLOR_TYPE_GRAY, 4, PixelFormat::ie8g},
      {"gray 8-bit", PNG_COLOR_TYPE_GRAY, 8, PixelFormat::ie8g},
      {"gray 16-bit", PNG_COLOR_TYPE_GRAY, 16, PixelFormat::ie8g},
      {"gray 1-bit, tRNS", PNG_COLOR_TYPE_GRAY, 1, PixelFormat::ie1g, 0, {}, true},
      {"gray 8-bit, tRNS", PNG_COLOR_TYPE_GRAY, 8, PixelFormat::ie8g, 0, {}, true},
      {"gray 16-bit, tRNS", PNG_COLOR_TYPE_GRAY, 16, PixelFormat::ie8g, 0, {}, true},
      {"gray + alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PixelFormat::ie8g},
      {"gray + alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, PixelFormat::ie8g},
      {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, PixelFormat::ie24RGB},
      {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, PixelFormat::ie24RGB},
      {"RGB 8-bit, tRNS", PNG_COLOR_TYPE_RGB, 8, PixelFormat::ie24RGB, 0, {}, true},
      {"RGB 16-bit, tRNS", PNG_COLOR_TYPE_RGB, 16, PixelFormat::ie24RGB, 0, {}, true},
      {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, PixelFormat::ie24RGB},
      {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, PixelFormat::ie24RGB},
      {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, PixelFormat::ie8p, 2},
      {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2, PixelFormat::ie8p, 4},
      {"palette 4-bit, 6 entries", PNG_COLOR_TYPE_PALETTE, 4, PixelFormat::ie8p, 6},
      {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, PixelFormat::ie8p, 7},
      // tRNS shorter than the palette: the entries after it are opaque.
      {"palette 8-bit, tRNS", PNG_COLOR_TYPE_PALETTE, 8, PixelFormat::ie8p, 7, {0, 128, 30}},
      {"palette 2-bit, tRNS", PNG_COLOR_TYPE_PALETTE, 2, PixelFormat::ie8p, 4, {255, 0}},
  };
  for (const Case& c : cases) {
    // Each kind is also written with Adam7 interlacing, which with 11 x 7 pixels puts pixels into
    // every one of the seven passes.
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (interlaced ? ", interlaced" : ""));
      PngImage image;
      image.color_type = c.color_type;
      image.bit_depth = c.bit_depth;
      image.interlaced = interlaced;
      image.palette = TestPalette(c.palette_size);
      image.palette_alpha = c.palette_alpha;
      FillSamples(image);
      if (c.transparent_key) {
        // Pixel (1, 1) starts at (1 * width + 1) * channels.
        const std::uint16_t* s = &image.samples[(image.width + 1) * Channels(c.color_type)];
        png_color_16 key{};
        if (c.color_type == PNG_COLOR_TYPE_GRAY) {
          key.gray = s[0];
        } else {
          key.red = s[0];
          key.green = s[1];
          key.blue = s[2];
        }
        image.transparent = key;
      }
      const Bytes file = EncodePng(image);

      Bitmap out;
      ASSERT_TRUE(ReadPng(Span(file), out));
      ExpectImage(
          out, image.width, image.height, c.format,
          [&](int x, int y) { return ExpectedPngPixel(image, x, y); }, c.bit_depth == 16 ? 1 : 0);
      if (c.format == PixelFormat::ie8p) {
        std::vector<PaletteEntry> expected;
        for (const png_color& e : image.palette) {
          // Palette entries are kept blue, green, red, the reverse of PNG's order.
          expected.push_back(PaletteEntry{e.blue, e.green, e.red});
        }
        // The whole palette must come through, entries the pixels do not use included.
        EXPECT_EQ(out.Palette(), expected);
      }
      ExpectZeroPadding(out);
    }
  }
}

TEST(ReadPng, FileCutShortLoadsNothingButTheEndChunkMayBeMissing) {
  PngImage image;
  image.width = 40;
  image.height = 30;
  FillSamples(image);
  // Scrambled samples compress little, so that the cut points fall inside the image data.
  for (std::uint16_t& s : image.samples) {
    // Scrambled to 0..255: the 32-bit product keeps only its top byte, which stays within an 8-bit
    // sample.
    s = static_cast<std::uint16_t>((s * 2654435761u) >> 24);
  }
  const Bytes file = EncodePng(image);
  // The last 12 bytes are the end chunk, which says nothing about the image.
  ASSERT_EQ(std::memcmp(&file[file.size() - 8], "IEND", 4), 0);
  for (const std::size_t cut : CutPoints(file.size())) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << file.size());
    // Cut before the end chunk, even by one byte into the previous chunk's checksum (the size - 13
    // cut), the file must fail; cuts inside the end chunk, like size - 2, must still load.
    if (cut < file.size() - 12) {
      ExpectFailsCleanly(&ReadPng, Span(file).first(cut));
    } else {
      Bitmap out;
      EXPECT_TRUE(ReadPng(Span(file).first(cut), out));
    }
  }
}

// A chunk with its length and checksum.
Bytes Chunk(const char* type, const Bytes& data) {
  Bytes chunk = {static_cast<std::uint8_t>(data.size() >> 24), static_cast<std::uint8_t>(data.size() >> 16),
                 static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
  for (int i = 0; i < 4; ++i) {
    chunk.push_back(static_cast<std::uint8_t>(type[i]));
  }
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC starts 4 bytes in, after the length, which it does not cover.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) {
    chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  }
  return chunk;
}

// Most significant byte first, as PNG and JPEG 2000 headers store numbers.
Bytes BigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A few bytes naming a text chunk of two gigabytes: refused without making room for it, and a text chunk
// of a usual size in front of the image data is no trouble.
TEST(ReadPng, HugeChunkCostsNothingAndTextIsSkipped) {
  // The eight-byte PNG signature.
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Header data of a 2 x 1 image: width, height, then depth 8, gray, compression 0, filter 0, no
  // interlace.
  Bytes ihdr = BigEndian32(2);
  const Bytes h = BigEndian32(1);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_GRAY, 0, 0, 0});
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP"}) {
    SCOPED_TRACE(type);
    Bytes file = signature;
    const Bytes header = Chunk("IHDR", ihdr);
    file.insert(file.end(), header.begin(), header.end());
    // A length just short of 2^31, though only 17 bytes follow the type.
    const Bytes huge = BigEndian32(0x7FFFFFF0);
    file.insert(file.end(), huge.begin(), huge.end());
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x', 'x', 'x', 'x', 'x', 0, 0, 0, 0});
    // While the probe lives it records allocation requests; the largest one must stay far below
    // the two gigabytes the chunk claims.
    const AllocationProbe probe;
    ExpectFailsCleanly(&ReadPng, Span(file));
    // 64 MiB as the ceiling.
    EXPECT_LT(probe.LargestRequest(), std::size_t{64} << 20);
  }
  PngImage image;
  image.width = 3;
  image.height = 2;
  FillSamples(image);
  Bytes file = EncodePng(image);
  const Bytes text = Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'c', 'h', 'a', 'r', 't'});
  // Offset 33 is the 8-byte signature plus the header chunk of 12 + 13 bytes.
  file.insert(file.begin() + 33, text.begin(), text.end());  // after the signature and the header chunk
  Bitmap out;
  ASSERT_TRUE(ReadPng(Span(file), out));
  // The image loads with its width, so the text chunk was passed over.
  EXPECT_EQ(out.Width(), 3);
}

TEST(ReadPng, RejectsWhatIsNotPngOrTooLarge) {
  const Bytes empty;
  const Bytes garbage = Garbage(4000, 2);
  const Bytes jpeg = NoisyJpeg(false);
  // Valid headers of absurd images: a million pixels square (terabytes), and wider than any bitmap.
  std::vector<Bytes> absurd;
  for (const auto& [width, height] :
       {std::pair<std::uint32_t, std::uint32_t>{1u << 20, 1u << 20}, {1u << 24, 1}}) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr = BigEndian32(width);
    const Bytes h = BigEndian32(height);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB, 0, 0, 0});
    // Garbage image data: the readers must refuse these files whether or not they look at it.
    for (const Bytes& chunk : {Chunk("IHDR", ihdr), Chunk("IDAT", Garbage(100, 3)), Chunk("IEND", {})}) {
      file.insert(file.end(), chunk.begin(), chunk.end());
    }
    absurd.push_back(file);
  }
  // std::as_const gives the last two elements the type const Bytes*, matching the others in the
  // braced list.
  for (const Bytes* bytes : {&empty, &garbage, &jpeg, &std::as_const(absurd)[0], &std::as_const(absurd)[1]}) {
    ExpectFailsCleanly(&ReadPng, Span(*bytes));
  }
}

// ---------------------------------------------------------------------------------------------------------
// JPEG 2000

std::vector<J2kComponent> Components(int count, int precision = 8) {
  // Every component gets the same precision and otherwise the defaults of J2kComponent.
  return std::vector<J2kComponent>(static_cast<std::size_t>(count), J2kComponent{precision});
}

// Luma at full resolution, the two chroma components at half resolution both ways.
std::vector<J2kComponent> Chroma420() {
  // The chroma components are 8-bit unsigned, taking one sample every 2 pixels across and down.
  return {J2kComponent{}, J2kComponent{8, false, 2, 2}, J2kComponent{8, false, 2, 2}};
}

// Replaces the colour space a JP2 file names (its colr box) by another enumerated one.
void SetJp2ColourSpace(Bytes& file, std::uint32_t enumerated) {
  const char colr[] = "colr";
  // Finds the colr box by its type letters; box points at the first of them.
  const auto box = std::search(file.begin(), file.end(), colr, colr + 4);
  ASSERT_NE(box, file.end());
  // box[4] is the method byte; PREC and APPROX follow at 5 and 6, and the enumerated colour space
  // is the big-endian value at 7 to 10.
  ASSERT_EQ(box[4], 1);  // method: enumerated colour space
  for (int i = 0; i < 4; ++i) {
    box[7 + i] = static_cast<std::uint8_t>(enumerated >> (24 - 8 * i));
  }
}

// Quadrant colours (8 x 6 quadrants of a 16 x 12 image).
constexpr int kQuadrantRgb[4][3] = {{220, 30, 40}, {30, 200, 60}, {20, 40, 210}, {240, 230, 200}};
// The 16 x 12 picture splits at x = 8 and y = 6: pixel (10, 2) is top-right, {30, 200, 60}.
const int* QuadrantRgb(int x, int y) {
  return kQuadrantRgb[(y >= 6 ? 2 : 0) + (x >= 8 ? 1 : 0)];
}

// Full-range YCbCr of a colour, as sYCC stores it.
int YccOf(const int* rgb, int c) {
  // Channel 0 is luma, 1 and 2 the two chroma channels centred on 128. For {220, 30, 40}, Y =
  // 65.78 + 17.61 + 4.56 = 87.95, rounded to 88.
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double values[3] = {0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
                            128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
  return static_cast<int>(std::lround(values[c]));
}

// Each case encodes a 16 x 12 image from its component layout and samples, possibly patches the
// JP2 colour space, and checks every pixel against its expected value within the case's tolerance.
TEST(ReadJpeg2000, ConvertsComponentsIntoBitmapFormats) {
  struct Case {
    const char* what;
    OPJ_CODEC_FORMAT codec;
    OPJ_COLOR_SPACE colour_space;
    std::vector<J2kComponent> components;
    // Sample of component c at (x, y), counted in that component's own resolution.
    std::function<int(int c, int x, int y)> sample;
    PixelFormat format;
    std::function<Px(int x, int y)> expected;
    int tolerance = 0;
    // 0 leaves the encoded colour space alone.
    std::uint32_t patched_colour_space = 0;  // JP2 colr enumeration to put in afterwards
    // Passed to the encoder; the case that sets it places the image's grid at 1, 1.
    int origin = 0;                          // where the image's grid starts
  };
  // An 8-bit pattern that differs by component, so swapped components show.
  const auto pattern = [](int c, int x, int y) { return (x * 37 + y * 11 + c * 67 + 5) & 255; };
  // The quadrant picture as full-resolution luma and half-resolution chroma, and as it must come out.
  const auto ycc_420 = [](int c, int x, int y) {
    // Chroma sample (x, y) covers pixels 2x and 2x + 1 across and down. The quadrant edges at 8
    // and 6 are even, so each chroma sample lies in one quadrant and the stretched picture keeps
    // its edges sharp.
    return c == 0 ? YccOf(QuadrantRgb(x, y), 0) : YccOf(QuadrantRgb(2 * x, 2 * y), c);
  };
  // The decoded picture must be the flat RGB quadrants, within the tolerance these cases give.
  const auto quadrants = [](int x, int y) {
    const int* rgb = QuadrantRgb(x, y);
    return Rgb(rgb[0], rgb[1], rgb[2]);
  };
  const std::vector<Case> cases = {
      {"gray, code stream", OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY, Components(1), pattern, PixelFormat::ie8g,
       [&](int x, int y) { return Gray(pattern(0, x, y)); }},
      {"gray and alpha, JP2",
       OPJ_CODEC_JP2,
       OPJ_CLRSPC_GRAY,
       {J2kComponent{}, J2kComponent{8, false, 1, 1, true}},
       pattern,
       PixelFormat::ie8g,
       [&](int x, int y) { return Gray(pattern(0, x, y), pattern(1, x, y)); }},
      {"RGB, JP2", OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, Components(3), pattern, PixelFormat::ie24RGB,
       [&](int x, int y) { return Rgb(pattern(0, x, y), pattern(1, x, y), pattern(2, x, y)); }},
      {"RGBA, code stream", OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, Components(4), pattern, PixelFormat::ie24RGB,
       [&](int x, int y) {
         // The fourth component comes out as alpha, so an RGBA stream becomes 24-bit colour with
         // an alpha plane.
         return Rgb(pattern(0, x, y), pattern(1, x, y), pattern(2, x, y), pattern(3, x, y));
       }},
      // 16-bit samples with a low byte unlike the high one: scaled, not cut to either byte.
      {"RGB 16-bit", OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, Components(3, 16),
       [&](int c, int x, int y) { return pattern(c, x, y) << 8 | ((pattern(c, x, y) * 13 + 77) & 255); },
       PixelFormat::ie24RGB,
       [&](int x, int y) { return Rgb(pattern(0, x, y), pattern(1, x, y), pattern(2, x, y)); }, 1},
      // Signed 12-bit: -2048 is black, 2047 white.
      {"gray 12-bit signed",
       OPJ_CODEC_J2K,
       OPJ_CLRSPC_GRAY,
       {J2kComponent{12, true}},
       [](int, int x, int y) { return (x * 16 + y * 12) * 11 - 2048; },
       PixelFormat::ie8g,
       [](int x, int y) {
         // Shifted by 2048 the samples run 0..4095; pixel (15, 11) holds 4092, which scales to
         // 4092 * 255 / 4095 = 254.8, rounded to 255.
         return Gray(static_cast<int>(std::lround((x * 16 + y * 12) * 11 * 255.0 / 4095)));
       },
       1},
      {"gray 4-bit", OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY, Components(1, 4),
       [](int, int x, int y) { return (x + y) % 16; }, PixelFormat::ie8g,
       [](int x, int y) { return Gray((x + y) % 16 * 17); }},
      // sYCC with chroma at half resolution both ways (4:2:0): stretched, then converted.
      {"sYCC 4:2:0, JP2", OPJ_CODEC_JP2, OPJ_CLRSPC_SYCC, Chroma420(), ycc_420, PixelFormat::ie24RGB,
       quadrants, 2},
      // The same in a bare code stream, which names no colour space: the subsampled chroma says YCbCr.
      {"YCbCr 4:2:0, code stream", OPJ_CODEC_J2K, OPJ_CLRSPC_UNSPECIFIED, Chroma420(), ycc_420,
       PixelFormat::ie24RGB, quadrants, 2},
      // On a grid that starts at 1, 1 the chroma samples lie on even grid points: pixel 0 (grid point 1)
      // takes the first one, at grid point 2.
      {"sYCC 4:2:0, grid from 1, 1", OPJ_CODEC_JP2, OPJ_CLRSPC_SYCC, Chroma420(),
       [](int c, int x, int y) {
         return c == 0 ? YccOf(QuadrantRgb(x + 1, y + 1), 0) : YccOf(QuadrantRgb(2 * x + 2, 2 * y + 2), c);
       },
       PixelFormat::ie24RGB,
       [](int x, int y) {
         const int* rgb = QuadrantRgb(x + 1, y + 1);
         return Rgb(rgb[0], rgb[1], rgb[2]);
       },
       2, 0, 1},
      // CMYK ink amounts: light passed = (255 - ink) * (255 - black) / 255.
      {"CMYK, JP2", OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, Components(4),
       [](int c, int x, int) { return c == 3 ? (x < 8 ? 0 : 127) : (x * 16 + c * 40) % 256; },
       PixelFormat::ie24RGB,
       [](int x, int) {
         // k is the light left after the black ink: 255 where x < 8, 128 elsewhere.
         const int k = 255 - (x < 8 ? 0 : 127);
         // +127 rounds the division. For x = 9, c = 1 the ink is 184, so (71 * 128 + 127) / 255 =
         // 36.
         const auto light = [&](int c) { return ((255 - (x * 16 + c * 40) % 256) * k + 127) / 255; };
         return Rgb(light(0), light(1), light(2));
       },
       1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sixteen by twelve pixels for every case, so the quadrant tables above apply.
    Bytes file = EncodeJpeg2000(c.codec, c.colour_space, 16, 12, c.components, c.sample, c.origin);
    // An empty result means the encoder failed, which says nothing about the reader.
    ASSERT_FALSE(file.empty()) << "encoding the JPEG 2000 fixture";
    // The patch comes after encoding, so the encoder never sees the colour space the reader is
    // given.
    if (c.patched_colour_space != 0) SetJp2ColourSpace(file, c.patched_colour_space);
    Bitmap out;
    ASSERT_TRUE(ReadJpeg2000(Span(file), out));
    ExpectImage(out, 16, 12, c.format, c.expected, c.tolerance);
  }
}

// A 48 x 40 RGB picture of noise, so most of a file is compressed data.
Bytes NoisyJpeg2000(OPJ_CODEC_FORMAT codec) {
  Bytes file = EncodeJpeg2000(codec, OPJ_CLRSPC_SRGB, 48, 40, Components(3), [](int c, int x, int y) {
    // The top byte of a multiplicative hash, 0..255, different for each component.
    return static_cast<int>((static_cast<unsigned>(x * 7919 + y * 104729 + c * 31) * 2654435761u) >> 24);
  });
  // EXPECT, not ASSERT, since an ASSERT cannot return from a function that returns a value.
  EXPECT_FALSE(file.empty()) << "encoding the JPEG 2000 fixture";
  return file;
}

// Unlike JPEG, every cut JPEG 2000 file must fail cleanly, even one short by two bytes.
TEST(ReadJpeg2000, FileCutShortLoadsNothing) {
  for (const OPJ_CODEC_FORMAT codec : {OPJ_CODEC_JP2, OPJ_CODEC_J2K}) {
    SCOPED_TRACE(codec == OPJ_CODEC_JP2 ? "JP2" : "code stream");
    const Bytes file = NoisyJpeg2000(codec);
    // The complete fixture goes into the fuzzing corpus under a name showing its kind.
    AddToImageFuzzCorpus(codec == OPJ_CODEC_JP2 ? "noisy.jp2" : "noisy.j2k", file);
    Bitmap whole;
    // The uncut file must load, so every failure below comes from the cut.
    ASSERT_TRUE(ReadJpeg2000(Span(file), whole));
    for (const std::size_t cut : CutPoints(file.size())) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << file.size());
      ExpectFailsCleanly(&ReadJpeg2000, Span(file).first(cut));
    }
  }
}

TEST(ReadJpeg2000, RejectsUnknownSignaturesDamageAndAbsurdSizes) {
  const Bytes garbage = Garbage(4000, 4);
  const Bytes png = EncodePng([] {
    PngImage image;
    FillSamples(image);
    return image;
  }());
  Bytes jp2_then_garbage = NoisyJpeg2000(OPJ_CODEC_JP2);
  // Noise as long as the file, seed 6, to overwrite all but its start.
  const Bytes noise = Garbage(jp2_then_garbage.size(), 6);
  // Keeps the first 12 bytes, the JP2 signature box, so the file is still recognised and the
  // damage lies in what follows.
  std::copy(noise.begin() + 12, noise.end(), jp2_then_garbage.begin() + 12);
  Bytes stream_then_garbage = NoisyJpeg2000(OPJ_CODEC_J2K);
  // 200 garbage bytes from offset 60 of the code stream, inside its headers or tile data.
  std::copy_n(garbage.begin(), 200, stream_then_garbage.begin() + 60);
  // A code stream whose size marker claims an image (and a tile) 500000 pixels square.
  Bytes absurd = NoisyJpeg2000(OPJ_CODEC_J2K);
  // A code stream opens with two bytes of start marker, then the size marker, its length and Rsiz,
  // so Xsiz starts at offset 8; Ysiz, XOsiz, YOsiz, XTsiz and YTsiz follow every 4 bytes.
  for (const int offset : {8, 12, 24, 28}) {  // Xsiz, Ysiz, XTsiz, YTsiz
    const Bytes value = BigEndian32(500000);
    std::copy(value.begin(), value.end(), absurd.begin() + offset);
  }
  // The list's type is spelled out so that each address converts to const Bytes*.
  for (const Bytes* bytes : std::initializer_list<const Bytes*>{&garbage, &png, &jp2_then_garbage,
                                                                &stream_then_garbage, &absurd}) {
    ExpectFailsCleanly(&ReadJpeg2000, Span(*bytes));
  }
}

// ---------------------------------------------------------------------------------------------------------
// BMP

int Scale(std::uint32_t value, int max) {
  // Scales a value with maximum max to 0..255 with rounding: 5-bit 14 gives 14 * 255 / 31 = 115.
  return static_cast<int>(std::lround(value * 255.0 / max));
}

// Each case builds a BMP from its description and raw pixel values and checks the format, every
// pixel and, for palette images, the palette.
TEST(ReadBmp, ReadsEveryDepthAndHeader) {
  struct Case {
    const char* what;
    BmpFile file;
    // Raw pixel value at (x, y): an index, a 16-bit packed colour or a 32-bit one, which
    // PackBmpRows packs at the case's depth.
    std::function<std::uint32_t(int x, int y)> raw;
    PixelFormat format;
    std::function<Px(int x, int y)> expected;
  };
  // Indexes (x + 2y) % modulo, so each entry of a palette of modulo colours is used.
  const auto index = [](int modulo) {
    return [=](int x, int y) { return static_cast<std::uint32_t>((x + 2 * y) % modulo); };
  };
  const auto as_index = [](int modulo) { return [=](int x, int y) { return Gray((x + 2 * y) % modulo); }; };
  const auto colour = [](int x, int y) {
    // 0xRRGGBB with red x * 50, green y * 80 + 3 and blue x * 9 + y * 7.
    return static_cast<std::uint32_t>((x * 50) << 16 | (y * 80 + 3) << 8 | (x * 9 + y * 7));
  };
  const auto as_colour = [](int x, int y) { return Rgb(x * 50, y * 80 + 3, x * 9 + y * 7); };
  const auto rgb555 = [](int x, int y) {
    // Five bits a channel: red in bits 14 to 10, green 9 to 5, blue 4 to 0.
    return static_cast<std::uint32_t>((x * 7) << 10 | (y * 9 + 2) << 5 | (x + y * 5));
  };
  const auto as_rgb555 = [](int x, int y) {
    return Rgb(Scale(x * 7, 31), Scale(y * 9 + 2, 31), Scale(x + y * 5, 31));
  };
  const auto rgb565 = [](int x, int y) {
    // Green has six bits here (10 to 5), so its maximum is 63 and not 31.
    return static_cast<std::uint32_t>((x * 7) << 11 | (y * 20 + 3) << 5 | (x + y * 5));
  };
  const auto as_rgb565 = [](int x, int y) {
    return Rgb(Scale(x * 7, 31), Scale(y * 20 + 3, 63), Scale(x + y * 5, 31));
  };
  const auto argb = [](int x, int y) {
    // The colour of the colour pattern with x * 60 in the top byte, which the cases read as alpha.
    return static_cast<std::uint32_t>((x * 60) << 24) | (x * 50) << 16 | (y * 80 + 3) << 8 | (x * 9 + y * 7);
  };
  const auto as_argb = [](int x, int y) { return Rgb(x * 50, y * 80 + 3, x * 9 + y * 7, x * 60); };
  const std::vector<std::uint32_t> black_white = {0x000000, 0xFFFFFF};
  const std::vector<std::uint32_t> sixteen = [] {
    std::vector<std::uint32_t> p;
    for (std::uint32_t i = 0; i < 16; ++i) {
      // Sixteen distinct colours; i = 15 gives 0xE1D2C3 with no carry between bytes.
      p.push_back(i * 0x0F0E0D);
    }
    return p;
  }();

  // A 1-bit image comes out as ie1g only when its palette is black then white; any other palette,
  // even white then black, keeps indexes in ie8p.
  const std::vector<Case> cases = {
      {"1-bit black and white",
       {.bits = 1, .palette = black_white},
       index(2),
       PixelFormat::ie1g,
       as_index(2)},
      {"1-bit other colours",
       {.bits = 1, .palette = {0xFF0000, 0x0000FF}},
       index(2),
       PixelFormat::ie8p,
       as_index(2)},
      {"1-bit white then black",
       {.bits = 1, .palette = {0xFFFFFF, 0x000000}},
       index(2),
       PixelFormat::ie8p,
       as_index(2)},
      {"4-bit", {.bits = 4, .palette = sixteen}, index(16), PixelFormat::ie8p, as_index(16)},
      {"4-bit, 3 colours used",
       {.bits = 4, .palette = {0x102030, 0x405060, 0x708090}, .colors_used = 3},
       index(3),
       PixelFormat::ie8p,
       as_index(3)},
      {"8-bit", {.bits = 8, .palette = sixteen}, index(16), PixelFormat::ie8p, as_index(16)},
      // The pixel offset leaves room for 4 entries of the 256 an 8-bit image may have.
      {"8-bit, palette cut by the pixel offset",
       {.bits = 8, .palette = {1, 2, 3, 4}},
       index(4),
       PixelFormat::ie8p,
       as_index(4)},
      {"16-bit 555", {.bits = 16}, rgb555, PixelFormat::ie24RGB, as_rgb555},
      {"16-bit 565 bit fields",
       {.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
       rgb565,
       PixelFormat::ie24RGB,
       as_rgb565},
      {"16-bit 565 in a 52-byte header",
       {.header_size = 52, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
       rgb565,
       PixelFormat::ie24RGB,
       as_rgb565},
      {"24-bit", {}, colour, PixelFormat::ie24RGB, as_colour},
      {"24-bit top-down", {.height = -3}, colour, PixelFormat::ie24RGB, as_colour},
      {"24-bit, 108-byte header", {.header_size = 108}, colour, PixelFormat::ie24RGB, as_colour},
      {"32-bit, fourth byte zero: no alpha", {.bits = 32}, colour, PixelFormat::ie24RGB, as_colour},
      {"32-bit, fourth byte set: alpha", {.bits = 32}, argb, PixelFormat::ie24RGB, as_argb},
      {"32-bit, 124-byte header with alpha mask",
       {.header_size = 124, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
       argb,
       PixelFormat::ie24RGB,
       as_argb},
      {"32-bit, masks in another order",
       {.bits = 32, .compression = 3, .masks = {0x0000FF, 0x00FF00, 0xFF0000}},
       colour,
       PixelFormat::ie24RGB,
       [&](int x, int y) { return Rgb(x * 9 + y * 7, y * 80 + 3, x * 50); }},
      {"32-bit, 10 bits a channel",
       {.bits = 32, .compression = 3, .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}},
       [](int x, int y) { return static_cast<std::uint32_t>((x * 200) << 20 | (y * 500) << 10 | 1023); },
       PixelFormat::ie24RGB,
       [](int x, int y) { return Rgb(Scale(x * 200, 1023), Scale(y * 500, 1023), 255); }},
      {"OS/2 core header, 8-bit",
       {.header_size = 12, .bits = 8, .palette = sixteen},
       index(16),
       PixelFormat::ie8p,
       as_index(16)},
      {"OS/2 core header, 24-bit", {.header_size = 12}, colour, PixelFormat::ie24RGB, as_colour},
      {"OS/2 2.x short header, 4-bit",
       {.header_size = 16, .bits = 4, .palette = sixteen},
       index(16),
       PixelFormat::ie8p,
       as_index(16)},
      {"OS/2 2.x full header, 8-bit",
       {.header_size = 64, .bits = 8, .palette = sixteen},
       index(16),
       PixelFormat::ie8p,
       as_index(16)},
      {"bare DIB, 8-bit, 5 colours used",
       {.file_header = false, .bits = 8, .palette = {1, 2, 3, 4, 5}, .colors_used = 5},
       index(5),
       PixelFormat::ie8p,
       as_index(5)},
      {"bare DIB, 16-bit bit fields",
       {.file_header = false, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
       rgb565,
       PixelFormat::ie24RGB,
       as_rgb565},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The raw values are packed at the case's own size and depth, then wrapped in the headers the
    // description asks for.
    const Bytes file = MakeBmp(c.file, PackBmpRows(c.file.width, c.file.height, c.file.bits, c.raw));
    Bitmap out;
    ASSERT_TRUE(ReadBmp(Span(file), out));
    // A negative height means rows stored top-down; the image is as tall either way.
    ExpectImage(out, c.file.width, std::abs(c.file.height), c.format, c.expected);
    if (c.format == PixelFormat::ie8p) {
      std::vector<PaletteEntry> expected;
      for (const std::uint32_t e : c.file.palette) {
        // Palette values are 0xRRGGBB, so the low byte is blue.
        expected.push_back(PaletteEntry{static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(e >> 8),
                                        static_cast<std::uint8_t>(e >> 16)});
      }
      EXPECT_EQ(out.Palette(), expected);
    }
    ExpectZeroPadding(out);
  }
}

TEST(ReadBmp, DecodesRunLengthCodes) {
  struct Case {
    const char* what;
    int bits;
    std::uint32_t compression;
    int width, height;
    Bytes codes;
    // Rows top first, while BMP stores the bottom row first: the codes' first row ends up as
    // rows[3] in the first case.
    std::vector<std::vector<int>> rows;  // expected indexes, top row first
  };
  const std::vector<Case> cases = {
      {"RLE8: runs, absolute run with padding, delta, clipped run",
       8,
       1,
       6,
       4,
       {0x03, 0x05,                          // 5 5 5
        0x00, 0x03, 0x01, 0x02, 0x03, 0x00,  // 1 2 3, padded to a word
        0x00, 0x00,                          // end of line
        0x00, 0x02, 0x02, 0x01,              // delta: 2 right, 1 down (stored row 1 stays 0)
        0x02, 0x07,                          // 7 7 from column 2
        0x00, 0x00,                          // end of line
        0x08, 0x09,                          // 8 times 9: cut at the right edge
        0x00, 0x01},                         // end of bitmap
       {{9, 9, 9, 9, 9, 9}, {0, 0, 7, 7, 0, 0}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 2, 3}}},
      {"RLE4: alternating runs, absolute runs of odd length",
       4,
       2,
       7,
       2,
       {0x05, 0x12,                          // 1 2 1 2 1
        0x00, 0x03, 0x34, 0x50,              // 3 4 (5 falls off the right edge)
        0x00, 0x00,                          // end of line
        0x00, 0x05, 0x67, 0x89, 0xA0, 0x00,  // 6 7 8 9 10, three bytes padded to four
        0x02, 0xBC,                          // 11 12
        0x00, 0x01},
       {{6, 7, 8, 9, 10, 11, 12}, {1, 2, 1, 2, 1, 3, 4}}},
      {"RLE8: a delta below the last row ends the image",
       8,
       1,
       3,
       3,
       {0x03, 0x04, 0x00, 0x02, 0x00, 0x09, 0x03, 0x05},
       {{0, 0, 0}, {0, 0, 0}, {4, 4, 4}}},
      {"RLE8: end of line on the last row completes the image without an end code",
       8,
       1,
       2,
       2,
       {0x02, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00},
       {{2, 2}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> palette;
    // Sixteen gray entries, more than any index the codes use.
    for (std::uint32_t i = 0; i < 16; ++i) {
      palette.push_back(i * 0x101010);
    }
    // The codes go in as the pixel data; the palette comes from the loop above.
    const Bytes file = MakeBmp({.width = c.width,
                                .height = c.height,
                                .bits = c.bits,
                                .compression = c.compression,
                                .palette = palette},
                               c.codes);
    Bitmap out;
    ASSERT_TRUE(ReadBmp(Span(file), out));
    // c.rows[y] is indexed top-down, as the bitmap's rows are, so an RLE decode that forgot to
    // flip the order would fail here.
    ExpectImage(out, c.width, c.height, PixelFormat::ie8p, [&](int x, int y) { return Gray(c.rows[y][x]); });
  }
}

TEST(ReadBmp, FileCutShortLoadsNothingButTheLastRowMayLackItsPadding) {
  // 5 pixels of 24 bits: 15 bytes a row, padded to 16.
  const Bytes plain =
      MakeBmp({}, PackBmpRows(5, 3, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * 40 + y); }));
  // Every prefix, not just the usual cut points.
  for (std::size_t cut = 0; cut < plain.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << plain.size());
    Bitmap out;
    // Only the cut that drops the very last byte loads; that byte is the final row's padding, so
    // no pixel is lost.
    EXPECT_EQ(ReadBmp(Span(plain).first(cut), out), cut == plain.size() - 1);
    // Every other cut leaves the bitmap empty, and the one that loads fills it.
    EXPECT_EQ(out.IsEmpty(), cut != plain.size() - 1);
  }
  // Run-length codes cut anywhere before their end code.
  const Bytes rle =
      MakeBmp({.width = 4, .height = 2, .bits = 8, .compression = 1, .palette = {0, 0xFFFFFF}},
              {0x04, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01});
  Bitmap whole;
  // The whole file must load, so each failure below is from the cut alone.
  ASSERT_TRUE(ReadBmp(Span(rle), whole));
  for (std::size_t cut = 0; cut < rle.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "RLE cut at " << cut);
    // Even a cut inside the end-of-bitmap code must fail, unlike the uncompressed file's missing
    // padding.
    ExpectFailsCleanly(&ReadBmp, Span(rle).first(cut));
  }
}

TEST(ReadBmp, RejectsBadHeaders) {
  // All-zero pixel data sized for the description passed in, so these files are rejected for their
  // headers, not for missing pixels.
  const auto pixels = [](const BmpFile& f) {
    return PackBmpRows(f.width, f.height, f.bits, [](int, int) { return 0u; });
  };
  struct Case {
    const char* what;
    Bytes file;
  };
  // Every case must fail and leave nothing, from empty input to headers naming images too large to
  // allocate.
  std::vector<Case> cases = {
      {"empty", {}},
      {"only the signature", {'B', 'M'}},
      {"garbage", Garbage(500, 5)},
      {"unknown header size", MakeBmp({.header_size = 44}, pixels({}))},
      {"zero width", MakeBmp({.width = 0}, {})},
      {"zero height", MakeBmp({.height = 0}, {})},
      {"negative width", MakeBmp({.width = -5}, pixels({}))},
      {"height INT_MIN", MakeBmp({.height = INT_MIN}, pixels({}))},
      {"7 bits", MakeBmp({.bits = 7}, pixels({.bits = 8}))},
      {"RLE8 on 4 bits", MakeBmp({.bits = 4, .compression = 1, .palette = {0, 1}}, {0x00, 0x01})},
      {"bit fields on 8 bits",
       MakeBmp({.bits = 8, .compression = 3, .masks = {1, 2, 4}}, pixels({.bits = 8}))},
      // Code 3 of an OS/2 2.x header is its own Huffman coding, not bit fields.
      {"OS/2 Huffman", MakeBmp({.header_size = 64, .bits = 1, .compression = 3, .palette = {0, 0xFFFFFF}},
                               pixels({.bits = 1}))},
      {"unknown compression", MakeBmp({.compression = 9}, pixels({}))},
      {"pixel offset past the end", MakeBmp({.pixel_offset = 5000}, pixels({}))},
      // Headers of absurd images with a few bytes of pixels.
      {"a billion pixels square", MakeBmp({.width = 1 << 30, .height = 1 << 30}, Bytes(64, 0))},
      {"wider than any bitmap", MakeBmp({.width = (1 << 20) + 1, .height = 1}, Bytes(64, 0))},
      {"within the sides, too many bytes", MakeBmp({.width = 1 << 20, .height = -(1 << 20)}, Bytes(64, 0))},
      // Found by fuzzing: an end-of-bitmap code alone would leave a 16 GB image at index 0.
      {"RLE8 of 60000 x 60000 in two bytes",
       MakeBmp({.width = 60000, .height = 60000, .bits = 8, .compression = 1, .palette = {0, 0xFFFFFF}},
               {0x00, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ExpectFailsCleanly also checks that the reader cleared the bitmap it was given.
    ExpectFailsCleanly(&ReadBmp, Span(c.file));
  }
}

TEST(ReadBmp, HandsEmbeddedJpegAndPngToTheirReaders) {
  PngImage png_image;
  FillSamples(png_image);
  const Bytes png = EncodePng(png_image);
  const Bytes jpeg = EncodeJpeg({}, 34, 32, [](int, int, std::uint8_t* s) { s[0] = s[1] = s[2] = 90; });
  struct Case {
    std::uint32_t compression;
    const Bytes* data;
    int width, height;
  };
  // BMP compression 4 means embedded JPEG and 5 embedded PNG; the header's depth is 0 and its
  // image size is the embedded file's length.
  for (const Case& c : {Case{4, &jpeg, 34, 32}, Case{5, &png, png_image.width, png_image.height}}) {
    SCOPED_TRACE(c.compression);
    // The embedded file stands in for the pixel data.
    const Bytes file = MakeBmp({.width = c.width,
                                .height = c.height,
                                .bits = 0,
                                .compression = c.compression,
                                .size_image = static_cast<std::uint32_t>(c.data->size())},
                               *c.data);
    Bitmap out;
    ASSERT_TRUE(ReadBmp(Span(file), out));
    EXPECT_EQ(out.Width(), c.width);
    EXPECT_EQ(out.Height(), c.height);
    // Both embedded images are colour, so both must come back as ie24RGB.
    EXPECT_EQ(out.Format(), PixelFormat::ie24RGB);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Choosing the reader by file name

class ImageFileTest : public testing::Test {
 protected:
  // Each test gets its own new folder under the system temporary directory; mkdtemp turns the X's
  // into a unique name in place, which needs the string's writable data().
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "petlehod-readers-XXXXXX").string();
    // A fatal failure here stops the test before its body runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing during teardown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // its path is returned.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Names a path in the folder without creating anything.
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

// The default 11 x 7 8-bit RGB description.
Bytes SmallPng() {
  PngImage image;
  FillSamples(image);
  return EncodePng(image);
}

// Checks that the extension alone chooses the reader, in any case, and that a file whose content
// does not suit the chosen reader fails and stays empty.
TEST_F(ImageFileTest, ExtensionChoosesTheReaderWithoutRegardToCase) {
  const Bytes jpeg = EncodeJpeg({}, 34, 32, [](int, int, std::uint8_t* s) { s[0] = s[1] = s[2] = 90; });
  struct Case {
    const char* name;
    const Bytes* bytes;
    bool loads;
  };
  const Bytes png = SmallPng();
  // The same fixtures also go into the fuzzing corpus, named for their format.
  AddToImageFuzzCorpus("chart.jpg", jpeg);
  AddToImageFuzzCorpus("chart.png", png);
  for (const Case& c : {Case{"PHOTO.JPG", &jpeg, true}, Case{"chart.Png", &png, true},
                        Case{"chart.txt", &png, false},  // a PNG, but the name says text
                        Case{"chart.jpg", &png, false},  // the name says JPEG: the JPEG reader refuses it
                        Case{"chart", &png, false}}) {
    SCOPED_TRACE(c.name);
    Bitmap out;
    EXPECT_EQ(DecodeImageFile(Write(c.name, *c.bytes), out), c.loads);
    // Success and an empty bitmap must always disagree.
    EXPECT_EQ(out.IsEmpty(), !c.loads);
  }
  // Upper-case extensions map to the same format as lower-case ones.
  ASSERT_NE(FormatForPath("/some/PHOTO.JPG"), nullptr);
  EXPECT_EQ(FormatForPath("/some/PHOTO.JPG")->name, "JPEG");
  // Only the last path component is searched for an extension.
  EXPECT_EQ(FormatForPath("/some.png/chart"), nullptr);  // a dot in a folder name is no extension
}

TEST_F(ImageFileTest, FolderOrMissingFileLoadsNothingSilently) {
  // A folder whose name ends in .png, to check that a name alone does not make a file.
  std::filesystem::create_directory(Path("folder.png"));
  // A folder, a missing file and a file in a missing folder: each must return false and not throw.
  for (const std::string& path : {Path("folder.png"), Path("missing.png"), Path("no-folder/missing.png")}) {
    SCOPED_TRACE(path);
    Bitmap out;
    EXPECT_FALSE(DecodeImageFile(path, out));
    EXPECT_TRUE(out.IsEmpty());
  }
}

TEST_F(ImageFileTest, UnreadableFileThrowsCannotOpen) {
  const std::string path = Write("locked.png", SmallPng());
  // Mode 0 removes read permission from everyone.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const NoReadOverride no_override;  // root reads anything otherwise
  // If the file still opens, the failure this test looks for cannot happen here, so it is skipped.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    GTEST_SKIP() << "this process can read a file without read permission";
  }
  Bitmap out;
  // The error must come out as a FileError; any other exception escapes and fails the test.
  try {
    DecodeImageFile(path, out);
    // Reached only if decoding returned without throwing.
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    // The message names the quoted path, then the system's text for the failed open.
    EXPECT_STREQ(error.what(), ("Cannot open file \"" + path + "\". Permission denied").c_str());
  }
  // The bitmap stays empty even though the read ended in an exception.
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
