// The view state file's layout: the bytes the writer puts down, field by field; what the reader takes from
// files of this and of earlier writers; and damaged files, which load nothing.
#include "persistence/view_state_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <chrono>
#include <future>

#include <QDir>
#include <QFile>
#include <bit>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "imaging/file_error.h"
#include "support/fuzz_corpus.h"
#include "support/no_read_override.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------------------
// Fixtures made here, independently of the writer

class Packer {
 public:
  Bytes bytes;
  void Text(std::string_view t) { bytes.insert(bytes.end(), t.begin(), t.end()); }
  void U8(std::uint8_t v) { bytes.push_back(v); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void I32(std::int32_t v) { Le(static_cast<std::uint32_t>(v), 4); }
  void I64(std::int64_t v) { Le(static_cast<std::uint64_t>(v), 8); }
  void F64(double v) { Le(std::bit_cast<std::uint64_t>(v), 8); }
  void Append(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void PatchI64(std::size_t at, std::int64_t v) {
    for (int i = 0; i < 8; ++i)
      bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  }

 private:
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

// Reads the fields back in a test, failing loudly past the end.
class Cursor {
 public:
  explicit Cursor(const Bytes& bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}
  std::size_t At() const { return at_; }
  std::string Text(std::size_t n) {
    Need(n);
    std::string t(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return t;
  }
  Bytes Take(std::size_t n) {
    Need(n);
    Bytes b(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return b;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
  std::int32_t I32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(4))); }
  std::int64_t I64() { return static_cast<std::int64_t>(Le(8)); }
  double F64() { return std::bit_cast<double>(Le(8)); }

 private:
  void Need(std::size_t n) {
    if (at_ + n > bytes_.size()) throw std::out_of_range("past the end");
  }
  std::uint64_t Le(int n) {
    Need(static_cast<std::size_t>(n));
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += static_cast<std::size_t>(n);
    return v;
  }
  const Bytes& bytes_;
  std::size_t at_;
};

// A raw bitmap record: the rows as given (already padded to the alignment), no palette unless given.
Bytes Record(std::int32_t width, std::int32_t height, std::uint8_t format, std::int32_t alignment,
             const Bytes& rows, const Bytes& palette_bgr = {}, const Bytes* alpha_rows = nullptr,
             std::string_view marker = "TIEBITMAPRAW", std::int32_t version = 0) {
  Packer p;
  p.Text(marker);
  p.I32(version);
  p.I32(static_cast<std::int32_t>(palette_bgr.size() / 3));
  p.Append(palette_bgr);
  p.I32(width);
  p.I32(height);
  p.U8(format);
  p.U8(0);
  p.I32(0);
  p.F64(0);
  p.F64(1);
  for (int i = 0; i < 4; ++i)
    p.I32(0);
  p.U8(0);
  p.I32(0);
  p.I32(alignment);
  p.Append(rows);
  p.U8(alpha_rows != nullptr ? 1 : 0);
  if (alpha_rows != nullptr) {
    p.Append(*alpha_rows);
    p.U8(0);
  }
  return p.bytes;
}

Bytes Deflate(const Bytes& raw) {
  Bytes out(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(out.size());
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// A whole file as an earlier (or this) writer lays it out.
struct FileFields {
  std::string marker = "IMAGEENVIEWSTATE";
  std::int32_t version = 2;
  std::uint8_t align_h = 1;  // format version 1: the single alignment byte
  std::uint8_t align_v = 1;
  double zoom = 150.0;
  std::int32_t view_x = 12;
  std::int32_t view_y = 34;
  std::uint16_t options = 0x0C46;
  std::string layers_marker = "IMAGEENLAYERS";
  std::int32_t layers_version = 7;
  std::int32_t encoding = -1;
  std::vector<Bytes> records = {Record(2, 2, 3, 32, Bytes{10, 20, 0, 0, 30, 40, 0, 0})};
};

// Distinct values for every layer record field, so that a field read from the wrong place shows.
void PackLayerRecord(Packer& p, std::int32_t version) {
  p.U8(1);                       // Visible
  p.U8(1);                       // VisibleBox
  p.I32(200);                    // Transparency
  if (version >= 7) p.F64(0.5);  // Opacity
  p.I32(3);                      // PosX
  p.I32(4);                      // PosY
  p.U8(1);                       // Cropped
  p.U8(0);                       // Locked
  p.U8(1);                       // magnifier
  p.F64(3.0);                    // magnifier rate
  p.U8(1);                       // style
  if (version >= 3) p.U8(0);     // source
  p.U8(7);                       // Operation
  p.I32(640);                    // ResizedWidth
  p.I32(480);                    // ResizedHeight
  if (version >= 3) {
    p.U8(5);  // ResampleFilter
    p.U8(1);  // UseResampleFilter
    p.I32(5);
    p.Text("layer");
    p.I32(2);
    p.Text("ud");
    p.U8(1);  // IsMask
  }
  if (version >= 4) p.U8(0);  // Selectable
  if (version >= 6) p.U8(1);  // DrawOuter
}

Bytes Build(const FileFields& fields) {
  Packer p;
  p.Text(fields.marker);
  p.I32(fields.version);
  // Selection: a 2 x 2 mask, the band over its top row.
  p.I32(2);
  p.I32(2);
  p.I32(4);
  for (const auto& [x, y] : {std::pair{0, 0}, {2, 0}, {2, 1}, {0, 1}}) {
    p.I32(x);
    p.I32(y);
  }
  for (const std::int32_t v : {0, 0, 2, 1})
    p.I32(v);
  p.U8(1);
  p.I32(0);
  p.I32(0);
  p.I32(1);
  for (const std::int32_t v : {0, 0, 1, 0})
    p.I32(v);
  p.U8(0);
  p.Append({0x00, 0, 0, 0, 0xC0, 0, 0, 0});  // bottom row first
  // View block.
  p.F64(fields.zoom);
  p.F64(fields.zoom);
  p.I32(fields.view_x);
  p.I32(fields.view_y);
  p.U8(1);
  p.U8(fields.align_h);
  if (fields.version >= 2) p.U8(fields.align_v);
  p.U8(5);
  p.U8(0);
  p.U8(0);
  p.U8(0);
  p.U8(1);  // AutoStretch, to see it kept
  p.U8(0);
  p.U16(fields.options);
  p.U16(4);
  p.U8(0);
  p.U8(1);
  p.U8(3);
  for (const std::int32_t v : {730, 310, 734, 314})
    p.I32(v);
  // Layers.
  p.Text(fields.layers_marker);
  p.I32(fields.layers_version);
  p.I32(fields.encoding);
  p.I32(static_cast<std::int32_t>(fields.records.size()));
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < fields.records.size(); ++i) {
    PackLayerRecord(p, fields.layers_version);
    offsets.push_back(p.bytes.size());
    p.I64(0);
  }
  for (std::size_t i = 0; i < fields.records.size(); ++i) {
    p.PatchI64(offsets[i], static_cast<std::int64_t>(p.bytes.size()));
    const Bytes block = fields.encoding == -1 ? Deflate(fields.records[i]) : fields.records[i];
    p.I32(static_cast<std::int32_t>(block.size()));
    p.Append(block);
  }
  return p.bytes;
}

// The bytes read from memory, and the same bytes read from a file, which is read a piece at a time: both
// must come to the same result and the same state.
ViewStateRead Read(const Bytes& file, ViewState& state) {
  static const TempFolder folder;
  const std::string path = QFile::encodeName(folder.Path("read.data")).toStdString();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ViewState from_file;
  from_file.view = state.view;  // what a test set before, to see it kept
  const ViewStateRead file_read = ReadViewStateFile(path, from_file);
  const ViewStateRead read = ReadViewState(ByteSpan(file.data(), file.size()), state);
  EXPECT_EQ(file_read, read) << "read from a file of " << file.size() << " bytes";
  EXPECT_EQ(from_file.view.zoom_x, state.view.zoom_x);
  EXPECT_EQ(from_file.selection.polygon.size(), state.selection.polygon.size());
  EXPECT_EQ(from_file.layers.size(), state.layers.size());
  for (std::size_t i = 0; i < std::min(from_file.layers.size(), state.layers.size()); ++i) {
    const Bitmap& a = from_file.layers[i].image;
    const Bitmap& b = state.layers[i].image;
    EXPECT_EQ(a.IsEmpty(), b.IsEmpty());
    if (!a.IsEmpty() && !b.IsEmpty()) {
      EXPECT_EQ(a.ByteSize(), b.ByteSize());
      EXPECT_EQ(a.ByteSize() == b.ByteSize() && std::memcmp(a.Row(0), b.Row(0), a.ByteSize()) == 0, true);
    }
  }
  return read;
}

// ---------------------------------------------------------------------------------------------------------
// States as the view makes them

// A bitmap of the format with every byte of every row set from its position (padding zero), and a palette
// for ie8p; with an alpha channel when asked.
Bitmap Patterned(int width, int height, PixelFormat format, bool alpha) {
  Bitmap b;
  EXPECT_TRUE(b.Allocate(width, height, format));
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < b.RowLength(); ++i)
      b.Row(y)[i] = static_cast<std::uint8_t>(y * 31 + i * 7 + 1);
  }
  if (format == PixelFormat::ie8p) {
    for (int i = 0; i < 200; ++i)
      b.Palette().push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9});
  }
  if (alpha) {
    EXPECT_TRUE(b.AllocateAlpha());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        b.AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
    }
  }
  b.ZeroRowPadding();
  return b;
}

// The state of a view showing `image` with the band over columns x1 … x2 − 1 and rows y1 … y2 − 1.
ViewState ViewOf(const Bitmap& image, int x1, int y1, int x2, int y2) {
  ViewState s;
  s.selection.mask_width = image.Width();
  s.selection.mask_height = image.Height();
  s.selection.polygon = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  s.selection.polygon_bounds = {x1, y1, x2, y2};
  s.selection.selected = true;
  s.selection.mask_bounds = {x1, y1, x2 - 1, y2 - 1};
  s.view.zoom_x = s.view.zoom_y = 250.0;
  s.view.view_x = 17;
  s.view.view_y = 230;
  s.view.selection_options = 0x0C66;
  s.view.client_width = 730;
  s.view.client_height = 310;
  s.view.outer_width = 734;
  s.view.outer_height = 314;
  s.layers.emplace_back().image_source = &image;
  return s;
}

Bytes Encode(const ViewState& state) {
  return EncodeViewState(state).Joined();
}

void ExpectSamePixels(const Bitmap& a, const Bitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.Format(), b.Format());
  for (int y = 0; y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), a.RowLength()), 0) << "row " << y;
  ASSERT_EQ(a.HasAlpha(), b.HasAlpha());
  for (int y = 0; a.HasAlpha() && y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.AlphaRow(y), b.AlphaRow(y), a.AlphaRowLength()), 0) << "alpha row " << y;
  EXPECT_EQ(a.Palette(), b.Palette());
}

// ---------------------------------------------------------------------------------------------------------
// Writing

TEST(ViewStateFile, WritesTheLayoutFieldByField) {
  // 3 x 2, 24 bits: rows of 9 bytes padded to 12. The band: columns 0 … 1, row 0.
  Bitmap image = Patterned(3, 2, PixelFormat::ie24RGB, false);
  const Bytes file = Encode(ViewOf(image, 0, 0, 2, 1));
  Cursor c(file);
  EXPECT_EQ(c.Text(16), "IMAGEENVIEWSTATE");
  EXPECT_EQ(c.I32(), 2);
  // Selection block.
  EXPECT_EQ(c.I32(), 3);  // mask width
  EXPECT_EQ(c.I32(), 2);  // mask height
  EXPECT_EQ(c.I32(), 4);  // points
  for (const auto& [x, y] : {std::pair{0, 0}, {2, 0}, {2, 1}, {0, 1}}) {
    EXPECT_EQ(c.I32(), x);
    EXPECT_EQ(c.I32(), y);
  }
  for (const std::int32_t v : {0, 0, 2, 1})
    EXPECT_EQ(c.I32(), v);  // polygon bounds
  EXPECT_EQ(c.U8(), 1);     // Selected
  EXPECT_EQ(c.I32(), 0);    // layer position
  EXPECT_EQ(c.I32(), 0);
  EXPECT_EQ(c.I32(), 1);  // mask bits
  for (const std::int32_t v : {0, 0, 1, 0})
    EXPECT_EQ(c.I32(), v);  // mask bounds
  EXPECT_EQ(c.U8(), 0);     // Full
  EXPECT_EQ(c.Take(8), (Bytes{0, 0, 0, 0, 0xC0, 0, 0, 0})) << "mask, bottom row first";
  EXPECT_EQ(c.At(), 20u + 58 + 8 * 4 + 8);
  // View block.
  const std::size_t view_block = c.At();
  EXPECT_EQ(c.F64(), 250.0);
  EXPECT_EQ(c.F64(), 250.0);
  EXPECT_EQ(c.I32(), 17);
  EXPECT_EQ(c.I32(), 230);
  EXPECT_EQ(c.U8(), 1);  // LegacyBitmap
  EXPECT_EQ(c.U8(), 1);  // iehCenter
  EXPECT_EQ(c.U8(), 1);  // ievCenter
  EXPECT_EQ(c.U8(), 5);  // rfLanczos3
  EXPECT_EQ(c.U8(), 0);  // iebsSolid
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(c.U8(), 0);  // DisplayGrid, AutoFit, AutoStretch, AutoShrink
  EXPECT_EQ(c.U16(), 0x0C66);
  EXPECT_EQ(c.U16(), 0x0004);
  EXPECT_EQ(c.U8(), 0);  // ScrollBarsAlwaysVisible
  EXPECT_EQ(c.U8(), 1);  // EnableAlphaChannel
  EXPECT_EQ(c.U8(), 3);  // ssBoth
  for (const std::int32_t v : {730, 310, 734, 314})
    EXPECT_EQ(c.I32(), v);
  EXPECT_EQ(c.At() - view_block, 56u);
  // Layers header and the one record.
  EXPECT_EQ(c.Text(13), "IMAGEENLAYERS");
  EXPECT_EQ(c.I32(), 7);
  EXPECT_EQ(c.I32(), -1);
  EXPECT_EQ(c.I32(), 1);
  const std::size_t record = c.At();
  EXPECT_EQ(c.U8(), 1);     // Visible
  EXPECT_EQ(c.U8(), 0);     // VisibleBox
  EXPECT_EQ(c.I32(), 255);  // Transparency
  EXPECT_EQ(c.F64(), 1.0);  // Opacity
  EXPECT_EQ(c.I32(), 0);    // PosX
  EXPECT_EQ(c.I32(), 0);    // PosY
  EXPECT_EQ(c.U8(), 0);     // Cropped
  EXPECT_EQ(c.U8(), 1);     // Locked
  EXPECT_EQ(c.U8(), 0);     // magnifier
  EXPECT_EQ(c.F64(), 2.0);  // its rate
  EXPECT_EQ(c.U8(), 0);     // iemRectangle
  EXPECT_EQ(c.U8(), 1);     // iemCanvas
  EXPECT_EQ(c.U8(), 0);     // ielNormal
  EXPECT_EQ(c.I32(), 0);    // ResizedWidth
  EXPECT_EQ(c.I32(), 0);    // ResizedHeight
  EXPECT_EQ(c.U8(), 0);     // ResampleFilter
  EXPECT_EQ(c.U8(), 0);     // UseResampleFilter
  EXPECT_EQ(c.I32(), 0);    // name
  EXPECT_EQ(c.I32(), 0);    // user data
  EXPECT_EQ(c.U8(), 0);     // IsMask
  EXPECT_EQ(c.U8(), 1);     // Selectable
  EXPECT_EQ(c.U8(), 0);     // DrawOuter
  const std::int64_t offset = c.I64();
  EXPECT_EQ(c.At() - record, 65u);
  // The image block follows at once, where the record points.
  EXPECT_EQ(offset, static_cast<std::int64_t>(c.At()));
  const std::int32_t length = c.I32();
  EXPECT_EQ(file.size(), c.At() + static_cast<std::size_t>(length)) << "nothing after the image block";
  const Bytes stream = c.Take(static_cast<std::size_t>(length));
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0);  // zlib header check
  EXPECT_EQ(stream[0] & 0x0F, 8);                   // deflate
  EXPECT_LE(stream[0] >> 4, 7);                     // window of at most 32 KiB
  Bytes raw(1000);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &raw_size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  raw.resize(raw_size);
  Cursor r(raw);
  EXPECT_EQ(r.Text(12), "TIEBITMAPRAW");
  EXPECT_EQ(r.I32(), 0);  // raw version
  EXPECT_EQ(r.I32(), 0);  // palette entries
  EXPECT_EQ(r.I32(), 3);
  EXPECT_EQ(r.I32(), 2);
  EXPECT_EQ(r.U8(), 5);  // ie24RGB
  r.U8();                // Full
  r.I32();               // PaletteUsed
  r.F64();               // BlackValue
  r.F64();               // WhiteValue
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(r.I32(), 0);  // channel offsets
  EXPECT_EQ(r.U8(), 0);     // not enabled
  r.I32();                  // Contrast
  EXPECT_EQ(r.I32(), 32);   // row alignment
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(r.Take(12), Bytes(image.Row(y), image.Row(y) + 12)) << "row " << y << ", top first";
  EXPECT_EQ(r.U8(), 0);  // no alpha channel
  EXPECT_EQ(r.At(), raw.size());
}

TEST(ViewStateFile, ABandOverTheWholeImageMarksTheMaskFullAndNoBandLeavesItEmpty) {
  Bitmap image = Patterned(9, 3, PixelFormat::ie8g, false);
  ViewState whole = ViewOf(image, 0, 0, 9, 3);
  whole.selection.mask_full = true;
  const Bytes file = Encode(whole);
  // 9 columns: two bytes of bits, padded to four.
  EXPECT_EQ(Bytes(file.begin() + 20 + 90, file.begin() + 20 + 90 + 12),
            (Bytes{0xFF, 0x80, 0, 0, 0xFF, 0x80, 0, 0, 0xFF, 0x80, 0, 0}));
  EXPECT_EQ(file[20 + 89], 1);

  ViewState none;
  none.selection.mask_width = 9;
  none.selection.mask_height = 3;
  none.layers.emplace_back().image_source = &image;
  const Bytes empty = Encode(none);
  Cursor c(empty, 20);
  EXPECT_EQ(c.I32(), 9);
  EXPECT_EQ(c.I32(), 3);
  EXPECT_EQ(c.I32(), 0);  // no points
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(c.I32(), 0);
  EXPECT_EQ(c.U8(), 0);
  c.I32();
  c.I32();
  c.I32();
  for (const std::int32_t v : {2147483647, 2147483647, 0, 0})
    EXPECT_EQ(c.I32(), v);
  EXPECT_EQ(c.U8(), 0);
  EXPECT_EQ(c.Take(12), Bytes(12, 0));
}

// ---------------------------------------------------------------------------------------------------------
// Reading what this program writes

TEST(ViewStateFile, EveryPixelFormatComesBackWithAndWithoutAlpha) {
  for (const PixelFormat format : {PixelFormat::ie1g, PixelFormat::ie8p, PixelFormat::ie8g,
                                   PixelFormat::ie24RGB, PixelFormat::ie32RGB}) {
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << (alpha ? " alpha" : ""));
      // 13 x 7: every format has padding at the end of its rows (1 bit: 2 bytes of 4 used).
      const Bitmap image = Patterned(13, 7, format, alpha);
      const ViewState saved = ViewOf(image, 2, 1, 12, 4);
      const Bytes file = Encode(saved);
      AddToFuzzCorpus("view_state",
                      "format" + std::to_string(static_cast<int>(format)) + (alpha ? "_alpha" : "") + ".data",
                      file);
      // Also with the records written plain, as a place keeps an image that compresses badly.
      const Bytes plain = EncodeViewState(saved, 0, ImageEncoding::kPlain).Joined();
      for (const Bytes* bytes : {&file, &plain}) {
        ViewState loaded;
        ASSERT_EQ(Read(*bytes, loaded), ViewStateRead::kLoaded);
        EXPECT_EQ(loaded.format_version, 2);
        EXPECT_EQ(loaded.image_encoding, bytes == &file ? -1 : -2);
        EXPECT_EQ(loaded.view, saved.view);
        EXPECT_EQ(loaded.selection.polygon, saved.selection.polygon);
        EXPECT_EQ(loaded.selection.mask_bounds, saved.selection.mask_bounds);
        EXPECT_TRUE(loaded.selection.selected);
        ASSERT_EQ(loaded.layers.size(), 1u);
        ASSERT_TRUE(loaded.layers[0].has_image);
        ExpectSamePixels(loaded.layers[0].image, image);
      }
    }
  }
}

TEST(ViewStateFile, LargeImagesComeBackWhetherTheyCompressOrNot) {
  // Big enough to be compressed in several parts on several threads.
  Bitmap chart;
  ASSERT_TRUE(chart.Allocate(2100, 1500, PixelFormat::ie24RGB));
  Bitmap noise;
  ASSERT_TRUE(noise.Allocate(1500, 1000, PixelFormat::ie24RGB));
  std::uint64_t state = 7;
  for (int y = 0; y < 1500; ++y) {
    for (std::size_t i = 0; i < chart.RowLength(); ++i)
      chart.Row(y)[i] =
          static_cast<std::uint8_t>(y % 10 == 0 || (i / 3) % 10 == 0 ? 150 : (i / 30 + y / 10) % 7 * 30);
  }
  for (int y = 0; y < 1000; ++y) {
    for (std::size_t i = 0; i < noise.RowLength(); ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      noise.Row(y)[i] = static_cast<std::uint8_t>(state >> 56);
    }
  }
  for (const Bitmap* image : {&chart, &noise}) {
    const Bytes file = Encode(ViewOf(*image, 0, 0, 100, 33));
    ViewState loaded;
    ASSERT_EQ(Read(file, loaded), ViewStateRead::kLoaded);
    ExpectSamePixels(loaded.layers[0].image, *image);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Reading what earlier writers wrote

TEST(ViewStateFile, FormatVersionOneHoldsOneAlignmentByte) {
  for (const auto& [byte, expected] : {std::pair<std::uint8_t, std::uint8_t>{1, 1}, {0, 0}, {7, 1}}) {
    FileFields fields;
    fields.version = 1;
    fields.align_h = byte;
    if (byte == 0) AddToFuzzCorpus("view_state", "format_version_1.data", Build(fields));
    ViewState s;
    ASSERT_EQ(Read(Build(fields), s), ViewStateRead::kLoaded) << int{byte};
    EXPECT_EQ(s.view.horiz_alignment, expected);
    EXPECT_EQ(s.view.vert_alignment, expected);
    // What follows the byte is read from the right place.
    EXPECT_EQ(s.view.zoom_filter, 5);
    EXPECT_TRUE(s.view.auto_stretch);
    EXPECT_EQ(s.view.selection_options, 0x0C46);
    EXPECT_EQ(s.view.scroll_bars, 3);
    EXPECT_TRUE(s.layers.at(0).has_image);
  }
}

TEST(ViewStateFile, EachLayersVersionHoldsItsOwnFields) {
  for (std::int32_t version = 1; version <= 7; ++version) {
    SCOPED_TRACE(testing::Message() << "layers version " << version);
    FileFields fields;
    fields.layers_version = version;
    if (version == 3) AddToFuzzCorpus("view_state", "layers_version_3.data", Build(fields));
    ViewState s;
    ASSERT_EQ(Read(Build(fields), s), ViewStateRead::kLoaded);
    ASSERT_EQ(s.layers.size(), 1u);
    const StoredLayer& l = s.layers[0];
    const StoredLayer absent;  // a field the version lacks keeps this value
    EXPECT_EQ(l.transparency, 200);
    EXPECT_EQ(l.opacity, version >= 7 ? 0.5 : absent.opacity);
    EXPECT_EQ(l.pos_x, 3);
    EXPECT_EQ(l.pos_y, 4);
    EXPECT_EQ(l.magnify_rate, 3.0);
    EXPECT_EQ(l.magnify_source, version >= 3 ? 0 : absent.magnify_source);
    EXPECT_EQ(l.operation, 7);
    EXPECT_EQ(l.resized_height, 480);
    EXPECT_EQ(l.resample_filter, version >= 3 ? 5 : absent.resample_filter);
    EXPECT_EQ(l.name, version >= 3 ? "layer" : "");
    EXPECT_EQ(l.user_data, version >= 3 ? "ud" : "");
    EXPECT_EQ(l.is_mask, version >= 3);
    EXPECT_EQ(l.selectable, version >= 4 ? false : absent.selectable);
    EXPECT_EQ(l.draw_outer, version >= 6);
    ASSERT_TRUE(l.has_image);
    EXPECT_EQ(l.image.Width(), 2);
    EXPECT_EQ(l.image.Row(1)[1], 40);
  }
}

TEST(ViewStateFile, PlainRecordsOtherAlignmentsAndSeveralLayers) {
  // Encoding -2: the record itself, not compressed.
  FileFields plain;
  plain.encoding = -2;
  AddToFuzzCorpus("view_state", "plain_record.data", Build(plain));
  ViewState s;
  ASSERT_EQ(Read(Build(plain), s), ViewStateRead::kLoaded);
  EXPECT_EQ(s.image_encoding, -2);
  EXPECT_EQ(s.layers.at(0).image.Row(0)[1], 20);

  // Rows aligned to 8 bits (3 bytes each) come into the bitmap's 32-bit rows.
  FileFields packed;
  packed.records = {Record(3, 2, 3, 8, Bytes{1, 2, 3, 4, 5, 6})};
  ASSERT_EQ(Read(Build(packed), s), ViewStateRead::kLoaded);
  const Bitmap& b = s.layers.at(0).image;
  EXPECT_EQ(Bytes(b.Row(0), b.Row(0) + 4), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(Bytes(b.Row(1), b.Row(1) + 4), (Bytes{4, 5, 6, 0}));

  // Three layers: the first is the image; the others' settings are kept and their blocks checked.
  FileFields layers;
  layers.records = {Record(1, 1, 3, 32, Bytes{77, 0, 0, 0}), Record(1, 1, 3, 32, Bytes{88, 0, 0, 0}),
                    Record(2, 1, 3, 32, Bytes{99, 0, 0, 0})};
  AddToFuzzCorpus("view_state", "three_layers.data", Build(layers));
  ASSERT_EQ(Read(Build(layers), s), ViewStateRead::kLoaded);
  ASSERT_EQ(s.layers.size(), 3u);
  EXPECT_EQ(s.layers[0].image.Row(0)[0], 77);
  EXPECT_EQ(s.layers[2].pos_x, 3);

  // A stored palette is applied to a palette image.
  FileFields palette;
  const Bytes alpha{200, 0, 0, 0};
  palette.records = {Record(1, 1, 2, 32, Bytes{1, 0, 0, 0}, Bytes{10, 20, 30, 40, 50, 60}, &alpha)};
  ASSERT_EQ(Read(Build(palette), s), ViewStateRead::kLoaded);
  const Bitmap& p = s.layers.at(0).image;
  EXPECT_EQ(p.Palette(), (std::vector<PaletteEntry>{{10, 20, 30}, {40, 50, 60}}));
  ASSERT_TRUE(p.HasAlpha());
  EXPECT_EQ(p.AlphaRow(0)[0], 200);
}

// ---------------------------------------------------------------------------------------------------------
// Wrong markers and damage

TEST(ViewStateFile, WrongMarkersLoadNothingOrKeepTheImage) {
  const auto read = [&](const FileFields& fields, ViewState& s) {
    s = ViewState();
    s.view.zoom_x = 42;
    return Read(Build(fields), s);
  };
  ViewState s;
  for (const auto& [marker, version] : {std::pair<std::string, std::int32_t>{"IMAGEENVIEWSTATF", 2},
                                        {"imageenviewstate", 2},
                                        {"IMAGEENVIEWSTATE", 0},
                                        {"IMAGEENVIEWSTATE", -1}}) {
    FileFields fields;
    fields.marker = marker;
    fields.version = version;
    EXPECT_EQ(read(fields, s), ViewStateRead::kNotViewState) << marker << " " << version;
    EXPECT_EQ(s.view.zoom_x, 42);
  }

  // A wrong layers marker: the view values, no layers.
  FileFields layers;
  layers.layers_marker = "IMAGEENLAYERZ";
  ASSERT_EQ(read(layers, s), ViewStateRead::kLoaded);
  EXPECT_EQ(s.view.zoom_x, 150.0);
  EXPECT_FALSE(s.has_layers);
  EXPECT_TRUE(s.layers.empty());

  // A layers version of 0 or less: no records follow.
  FileFields no_records;
  no_records.layers_version = 0;
  ASSERT_EQ(read(no_records, s), ViewStateRead::kLoaded);
  EXPECT_TRUE(s.has_layers);
  EXPECT_TRUE(s.layers.empty());

  // A wrong bitmap record marker or a negative record version: the layer keeps its image.
  for (const auto& [marker, version] :
       {std::pair<std::string, std::int32_t>{"TIEBITMAPRAX", 0}, {"TIEBITMAPRAW", -1}}) {
    FileFields record;
    record.records = {Record(2, 2, 3, 32, Bytes(8, 0), {}, nullptr, marker, version)};
    ASSERT_EQ(read(record, s), ViewStateRead::kLoaded) << marker;
    ASSERT_EQ(s.layers.size(), 1u);
    EXPECT_FALSE(s.layers[0].has_image);
  }
}

TEST(ViewStateFile, AFileCutShortAnywhereLoadsNothing) {
  const Bytes whole = Build(FileFields());
  ViewState s;
  ASSERT_EQ(Read(whole, s), ViewStateRead::kLoaded);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    ViewState cut;
    cut.view.zoom_x = 42;
    const ViewStateRead read =
        Read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), cut);
    EXPECT_NE(read, ViewStateRead::kLoaded) << "cut at " << size;
    EXPECT_EQ(cut.view.zoom_x, 42) << "cut at " << size;
  }
}

TEST(ViewStateFile, ImpossibleValuesAndCorruptDataLoadNothing) {
  const FileFields fields;
  const Bytes whole = Build(fields);
  // Where fields lie in the fixture.
  constexpr std::size_t kPoints = 28, kMaskBits = 20 + 12 + 32 + 16 + 1 + 8, kMaskWidth = 20;
  const std::size_t view = 20 + 58 + 32 + 8;
  const std::size_t layers = view + 56;
  const std::size_t offset = layers + 25 + 57 + 5 + 2;  // the record's name and user data included
  const std::size_t block = offset + 8;
  const std::size_t record = block + 4;  // the zlib stream
  // The fixture's fields are where the cases below expect them.
  ASSERT_EQ(Cursor(whole, kPoints).I32(), 4);
  ASSERT_EQ(Cursor(whole, kMaskBits).I32(), 1);
  ASSERT_EQ(Cursor(whole, kMaskWidth).I32(), 2);
  ASSERT_EQ(Cursor(whole, view).F64(), fields.zoom);
  ASSERT_EQ(Cursor(whole, view + 25).U8(), fields.align_h);
  ASSERT_EQ(Cursor(whole, layers + 17).I32(), -1);
  ASSERT_EQ(Cursor(whole, layers + 21).I32(), 1);
  ASSERT_EQ(Cursor(whole, offset).I64(), static_cast<std::int64_t>(block));
  ASSERT_EQ(Cursor(whole, block).I32(), static_cast<std::int32_t>(whole.size() - record));
  ASSERT_EQ(whole[record], 0x78);
  const struct {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"negative point count", kPoints, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"point count beyond the file", kPoints, {0x00, 0x00, 0x00, 0x10}},
      {"mask of 3 bits", kMaskBits, {3, 0, 0, 0}},
      {"negative mask width", kMaskWidth, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"mask beyond the file", kMaskWidth, {0x00, 0x00, 0x01, 0x00}},
      {"zoom of 0", view, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"zoom not a number", view, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
      {"zoom 1e300", view, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}},
      {"zoom 1e-300", view, {0x59, 0xF3, 0xF8, 0xC2, 0x1F, 0x6E, 0xA5, 0x01}},
      {"zoom just beyond the highest", view, {0x00, 0x00, 0x00, 0x00, 0x40, 0x70, 0xF8, 0x40}},
      {"zoom y infinite", view + 8, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
      {"alignment 5", view + 25, {5}},
      {"negative layer count", layers + 21, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"layer count beyond the file", layers + 21, {0x00, 0x00, 0x00, 0x01}},
      {"the component's own image format", layers + 17, {3, 0, 0, 0}},
      {"negative image offset", offset, {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"image offset beyond the file", offset, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"negative image length", block, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"image length beyond the file", block, {0xFF, 0xFF, 0xFF, 0x00}},
      {"corrupt zlib header", record, {0x00}},
      {"corrupt zlib data", record + 5, {0xFF, 0xFF}},
      {"corrupt checksum", whole.size() - 1, {0x55}},
  };
  for (const auto& c : cases) {
    Bytes bytes = whole;
    ASSERT_LE(c.at + c.bytes.size(), bytes.size()) << c.what;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
    ViewState s;
    EXPECT_NE(Read(bytes, s), ViewStateRead::kLoaded) << c.what;
  }

  // Records claiming sizes their data cannot hold: refused before any memory is asked for.
  const struct {
    const char* what;
    Bytes record;
  } records[] = {
      {"60000 x 60000 from a few bytes", Record(60000, 60000, 3, 32, {})},
      {"width beyond any bitmap", Record(1 << 21, 1, 3, 32, {})},
      {"negative height", Record(2, -2, 3, 32, {})},
      {"16-bit gray, never held", Record(1, 1, 4, 32, Bytes(4, 0))},
      {"alignment of 12 bits", Record(1, 1, 3, 12, Bytes(4, 0))},
      {"rows cut short", Record(2, 2, 3, 32, Bytes(5, 0))},
  };
  for (const auto& r : records) {
    for (const std::int32_t encoding : {-1, -2}) {
      FileFields bad;
      bad.encoding = encoding;
      bad.records = {r.record};
      ViewState s;
      EXPECT_EQ(Read(Build(bad), s), ViewStateRead::kDamaged) << r.what << ", encoding " << encoding;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The file on disk

std::string Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
}

std::string Native(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

TEST(ViewStateFile, WrittenFileReadsBack) {
  TempFolder folder;
  const std::string path = Native(folder.Path("state.data"));
  const Bitmap image = Patterned(40, 30, PixelFormat::ie24RGB, false);
  WriteViewStateFile(path, ViewOf(image, 0, 0, 39, 33));
  ViewState s;
  ASSERT_EQ(ReadViewStateFile(path, s), ViewStateRead::kLoaded);
  ExpectSamePixels(s.layers.at(0).image, image);
  EXPECT_EQ(QDir(folder.Root()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.data"});

  try {
    ReadViewStateFile(Native(folder.Path("missing.data")), s);
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + Native(folder.Path("missing.data")) + "\". No such file or directory");
  }
}

TEST(ViewStateFile, ANameThatIsNoFileIsAnOpenErrorAtOnce) {
  TempFolder folder;
  const std::string dir = Native(folder.Path("state.data"));
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string pipe = Native(folder.Path("pipe.data"));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);  // no writer: a blocking open would wait for ever
  const struct { std::string path, reason; } cases[] = {{dir, "Is a directory"}, {pipe, "Invalid argument"}};
  for (const auto& c : cases) {
    ViewState s;
    try {
      ReadViewStateFile(c.path, s);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.path + "\". " + c.reason);
    }
  }
}

TEST(ViewStateFile, OnlyARegularFileIsReplacedAndNothingWaits) {
  TempFolder folder;
  const auto path = [&](const char* name) { return Native(folder.Path(name)); };
  const Bitmap image = Patterned(4, 3, PixelFormat::ie24RGB, false);
  const ViewState state = ViewOf(image, 0, 0, 4, 2);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);  // no reader: a blocking open for writing waits
  {
    QFile f(folder.Path("target"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::symlink(path("gone").c_str(), path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(path("pipe").c_str(), path("link to pipe").c_str()), 0);
  // A device node of our own making, where this account may make one.
  const bool device = ::mknod(path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const struct {
    const char* name;
    const char* error;  // nullptr: saved
  } cases[] = {
      {"new", nullptr},
      {"link", nullptr},
      {"dangling", nullptr},
      {"folder", "Is a directory"},
      {"pipe", "Invalid argument"},
      {"link to pipe", "Invalid argument"},
      {"device", "Invalid argument"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "device" && !device) continue;
    SCOPED_TRACE(c.name);
    // Nothing may wait: a save that does not end within seconds fails the test at once.
    auto save = std::async(std::launch::async, [&] {
      try {
        WriteViewStateFile(path(c.name), state);
        return std::string();
      } catch (const FileError& e) {
        return std::string(e.what());
      }
    });
    if (save.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the save waits";
      std::_Exit(1);
    }
    const std::string error = save.get();
    if (c.error == nullptr) {
      EXPECT_EQ(error, "");
      ViewState back;
      EXPECT_EQ(ReadViewStateFile(path(c.name), back), ViewStateRead::kLoaded);
    } else {
      EXPECT_EQ(error, "Cannot create file \"" + path(c.name) + "\". " + c.error);
    }
  }
  // The link was followed, not replaced; the pipe and the device are what they were.
  EXPECT_TRUE(QFileInfo(folder.Path("link")).isSymLink());
  EXPECT_GT(QFileInfo(folder.Path("target")).size(), 0);
  struct stat info {};
  EXPECT_EQ(::stat(path("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  if (device) {
    EXPECT_EQ(::stat(path("device").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }
}

TEST(ViewStateFile, AFailedSaveLeavesTheOldFileWhole) {
  TempFolder folder;
  const QString path = folder.Path("state.data");
  const Bitmap small = Patterned(4, 4, PixelFormat::ie8g, false);
  WriteViewStateFile(Native(path), ViewOf(small, 0, 0, 3, 2));
  const std::string before = Contents(path);
  const Bitmap big = Patterned(300, 200, PixelFormat::ie24RGB, false);
  NoReadOverride no_override;

  // A read-only folder: the new file cannot be made.
  ASSERT_EQ(::chmod(QFile::encodeName(folder.Root()).constData(), 0555), 0);
  try {
    WriteViewStateFile(Native(path), ViewOf(big, 0, 0, 10, 10));
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + Native(path) + "\". Permission denied");
  }
  ::chmod(QFile::encodeName(folder.Root()).constData(), 0755);
  EXPECT_EQ(Contents(path), before);

  // A read-only file in a writable folder is not replaced either.
  ASSERT_EQ(::chmod(Native(path).c_str(), 0444), 0);
  EXPECT_THROW(WriteViewStateFile(Native(path), ViewOf(big, 0, 0, 10, 10)), FileError);
  ::chmod(Native(path).c_str(), 0644);
  EXPECT_EQ(Contents(path), before);
  EXPECT_EQ(QDir(folder.Root()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.data"});
}

TEST(ViewStateFile, AShortWriteOnAFullDiskIsAnErrorAndTheOldFileStays) {
  TempFolder folder;
  const QString path = folder.Path("state.data");
  const Bitmap small = Patterned(4, 4, PixelFormat::ie8g, false);
  WriteViewStateFile(Native(path), ViewOf(small, 0, 0, 3, 2));
  const std::string before = Contents(path);

  // A child process whose files may not grow beyond 64 KiB stands for a full disk: its write of a larger
  // file stops short.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 << 10, 64 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string message = "no error";
    std::uint64_t state = 3;
    Bitmap noise;
    noise.Allocate(300, 300, PixelFormat::ie24RGB);
    for (int y = 0; y < 300; ++y) {
      for (std::size_t i = 0; i < noise.RowLength(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        noise.Row(y)[i] = static_cast<std::uint8_t>(state >> 56);
      }
    }
    try {
      WriteViewStateFile(Native(path), ViewOf(noise, 0, 0, 10, 10));
    } catch (const FileError& e) {
      message = e.what();
    }
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(message, "Cannot write file \"" + Native(path) + "\". File too large");
  EXPECT_EQ(Contents(path), before);
  EXPECT_EQ(QDir(folder.Root()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.data"});
}

// A large file is judged by its head: one that is no view state file, or whose fields claim more than the
// file holds, loads nothing without being read, and one that is, loads whatever follows its blocks. Read
// in a child process whose address space is too small for the file, where reading it whole would fail.
TEST(ViewStateFile, ALargeFileIsJudgedByItsHeadAlone) {
  TempFolder folder;
  const Bytes state = Build(FileFields());
  Bytes claims_more = state;
  constexpr std::size_t kMaskWidth = 20;
  const std::int32_t wide = 1 << 30;  // a mask of 2^30 bits a row: far beyond the file
  std::memcpy(claims_more.data() + kMaskWidth, &wide, 4);
  const struct {
    const char* what;
    Bytes head;
    int result;
  } cases[] = {
      {"zeros", {}, static_cast<int>(ViewStateRead::kNotViewState)},
      {"another file's text", Bytes{'P', 'K', 3, 4, 'j', 'u', 'n', 'k'},
       static_cast<int>(ViewStateRead::kNotViewState)},
      {"a wrong version", Bytes{'I', 'M', 'A', 'G', 'E', 'E', 'N', 'V', 'I', 'E', 'W', 'S', 'T', 'A', 'T', 'E',
                                0, 0, 0, 0},
       static_cast<int>(ViewStateRead::kNotViewState)},
      {"a mask larger than the file", claims_more, static_cast<int>(ViewStateRead::kDamaged)},
      {"a state with zeros behind it", state, static_cast<int>(ViewStateRead::kLoaded)},
  };
  constexpr off_t kSize = off_t{2} << 30;
  for (const auto& c : cases) {
    const std::string path = Native(folder.Path("large.data"));
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.head.data()), static_cast<std::streamsize>(c.head.size()));
    }
    ASSERT_EQ(::truncate(path.c_str(), kSize), 0) << c.what;  // the rest a hole: no disk space taken
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifndef __SANITIZE_ADDRESS__
      // The address sanitizer's shadow takes far more address space than this: under it the results alone
      // are checked.
      constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
      const rlimit limit{kAddressSpace, kAddressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
#endif
      int code = 100;
      try {
        ViewState s;
        code = static_cast<int>(ReadViewStateFile(path, s));
      } catch (const FileError&) {
        code = 101;  // the file could not be read: what reading it whole in so little memory gives
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.result) << c.what;
  }
}

}  // namespace
