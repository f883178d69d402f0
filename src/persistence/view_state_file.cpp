#include "persistence/view_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "imaging/byte_reader.h"
#include "imaging/file_error.h"
#include "imaging/memory_prefault.h"
#include "imaging/whole_file.h"
#include "persistence/replace_file.h"

#include <zlib.h>

namespace petlehod {

namespace {

constexpr std::string_view kViewStateMarker = "IMAGEENVIEWSTATE";
constexpr std::string_view kLayersMarker = "IMAGEENLAYERS";
constexpr std::string_view kRawMarker = "TIEBITMAPRAW";
constexpr std::int32_t kFormatVersion = 2;
constexpr std::int32_t kLayersVersion = 7;
constexpr std::int32_t kEncodingZlib = -1;
constexpr std::int32_t kEncodingPlain = -2;
constexpr std::int32_t kRawVersion = 0;
constexpr std::int32_t kRowAlignmentBits = 32;  // every row of this program's bitmaps
constexpr std::size_t kLayersHeaderSize = 25;
// Deflate makes at most about 1032 bytes out of one: a record that claims more than its compressed data can
// hold is damaged, and gets no memory.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::int32_t kMaxPaletteEntries = 65536;
constexpr std::int32_t kMaxRowAlignment = 1 << 16;

// ---------------------------------------------------------------------------------------------------------
// Writing

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  void Text(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void I32(std::int32_t v) { Le(static_cast<std::uint32_t>(v), 4); }
  void I64(std::int64_t v) { Le(static_cast<std::uint64_t>(v), 8); }
  void F64(double v) { Le(std::bit_cast<std::uint64_t>(v), 8); }
  void Bounds(const StoredBounds& b) {
    I32(b.x1);
    I32(b.y1);
    I32(b.x2);
    I32(b.y2);
  }
  void PatchI64(std::size_t at, std::int64_t v) {
    for (int i = 0; i < 8; ++i)
      bytes_[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  }
  std::size_t Size() const { return bytes_.size(); }

 private:
  void Le(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i)
      bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t>& bytes_;
};

std::uint64_t MaskRowLength(std::int64_t width, std::int64_t bits) {
  return static_cast<std::uint64_t>((width * bits + 31) / 32 * 4);
}

// The mask's pixels, bottom row first: set within the mask bounds, clear elsewhere.
void WriteMask(std::vector<std::uint8_t>& bytes, const StoredSelection& s) {
  if (s.mask_width <= 0 || s.mask_height <= 0) return;
  const int bits = s.mask_bits == 8 ? 8 : 1;
  const std::size_t row = MaskRowLength(s.mask_width, bits);
  std::vector<std::uint8_t> marked(row, 0);
  const StoredBounds& b = s.mask_bounds;
  const std::int32_t x1 = std::max(0, b.x1), x2 = std::min(s.mask_width - 1, b.x2);
  for (std::int32_t x = x1; x <= x2; ++x) {
    if (bits == 8) {
      marked[x] = 255;
    } else {
      marked[x / 8] = static_cast<std::uint8_t>(marked[x / 8] | (0x80 >> (x % 8)));
    }
  }
  std::size_t at = bytes.size();
  bytes.resize(at + row * static_cast<std::size_t>(s.mask_height), 0);
  for (std::int32_t y = s.mask_height - 1; y >= 0; --y, at += row) {
    if (x1 <= x2 && y >= b.y1 && y <= b.y2) std::memcpy(bytes.data() + at, marked.data(), row);
  }
}

void WriteSelection(ByteWriter& w, std::vector<std::uint8_t>& bytes, const StoredSelection& s) {
  w.I32(s.mask_width);
  w.I32(s.mask_height);
  w.I32(static_cast<std::int32_t>(s.polygon.size()));
  for (const StoredPoint& p : s.polygon) {
    w.I32(p.x);
    w.I32(p.y);
  }
  w.Bounds(s.polygon_bounds);
  w.Bool(s.selected);
  w.I32(s.layer_x);
  w.I32(s.layer_y);
  w.I32(s.mask_bits == 8 ? 8 : 1);
  w.Bounds(s.mask_bounds);
  w.Bool(s.mask_full);
  WriteMask(bytes, s);
}

void WriteView(ByteWriter& w, const StoredView& v) {
  w.F64(v.zoom_x);
  w.F64(v.zoom_y);
  w.I32(v.view_x);
  w.I32(v.view_y);
  w.Bool(v.legacy_bitmap);
  w.U8(v.horiz_alignment);
  w.U8(v.vert_alignment);
  w.U8(v.zoom_filter);
  w.U8(v.background_style);
  w.Bool(v.display_grid);
  w.Bool(v.auto_fit);
  w.Bool(v.auto_stretch);
  w.Bool(v.auto_shrink);
  w.U16(v.selection_options);
  w.U16(v.mouse_interact);
  w.Bool(v.scroll_bars_always_visible);
  w.Bool(v.enable_alpha_channel);
  w.U8(v.scroll_bars);
  w.I32(v.client_width);
  w.I32(v.client_height);
  w.I32(v.outer_width);
  w.I32(v.outer_height);
}

// Writes a layer record with a zero image offset; returns where the offset lies.
std::size_t WriteLayerRecord(ByteWriter& w, const StoredLayer& l) {
  w.Bool(l.visible);
  w.Bool(l.visible_box);
  w.I32(l.transparency);
  w.F64(l.opacity);
  w.I32(l.pos_x);
  w.I32(l.pos_y);
  w.Bool(l.cropped);
  w.Bool(l.locked);
  w.Bool(l.magnify);
  w.F64(l.magnify_rate);
  w.U8(l.magnify_style);
  w.U8(l.magnify_source);
  w.U8(l.operation);
  w.I32(l.resized_width);
  w.I32(l.resized_height);
  w.U8(l.resample_filter);
  w.Bool(l.use_resample_filter);
  w.I32(static_cast<std::int32_t>(l.name.size()));
  w.Text(l.name);
  w.I32(static_cast<std::int32_t>(l.user_data.size()));
  w.Text(l.user_data);
  w.Bool(l.is_mask);
  w.Bool(l.selectable);
  w.Bool(l.draw_outer);
  const std::size_t offset_at = w.Size();
  w.I64(0);
  return offset_at;
}

// The bitmap record's fields in front of the rows.
void WriteRecordHead(ByteWriter& w, const Bitmap& image) {
  const auto& palette = image.Palette();
  w.Text(kRawMarker);
  w.I32(kRawVersion);
  w.I32(static_cast<std::int32_t>(palette.size()));
  for (const PaletteEntry& e : palette) {
    w.U8(e.b);
    w.U8(e.g);
    w.U8(e.r);
  }
  w.I32(image.Width());
  w.I32(image.Height());
  w.U8(static_cast<std::uint8_t>(image.Format()));
  w.Bool(false);  // Full: not known to be all white
  w.I32(static_cast<std::int32_t>(palette.size()));
  w.F64(0.0);  // BlackValue and WhiteValue concern only float images
  w.F64(1.0);
  for (int c = 0; c < 4; ++c)
    w.I32(0);  // channel offsets, not enabled
  w.Bool(false);
  w.I32(0);  // contrast
  w.I32(kRowAlignmentBits);
}

// ---------------------------------------------------------------------------------------------------------
// Reading

// The state file's fields, little-endian, from its input: each read fails past the input's end, and so does
// every later one. A count a field declares is thus checked against the file's size before anything is
// read for it. Bytes in memory are taken in place; a file is read through a window of its bytes, which
// grows to the largest piece taken at once (an image block). A pointer Take returns stays valid until the
// next read.
class StateReader {
 public:
  explicit StateReader(ByteInput& input) : input_(input), data_(input.Data()), size_(input.Size()) {}

  bool ok() const { return ok_; }
  std::uint64_t left() const { return size_ - position_; }
  bool Seek(std::uint64_t offset) {
    if (offset > size_) return Fail();
    position_ = offset;
    return true;
  }
  bool Skip(std::uint64_t count) {
    if (count > left()) return Fail();
    position_ += count;
    return true;
  }
  // The next `count` bytes, or nullptr (and failed) when there are fewer or they cannot be read.
  const std::uint8_t* Take(std::uint64_t count) {
    if (!ok_ || count > left()) {
      Fail();
      return nullptr;
    }
    static constexpr std::uint8_t kNothing = 0;  // where no bytes are taken from
    const std::uint8_t* p = data_ != nullptr ? data_ + position_ : count == 0 ? &kNothing : Window(count);
    if (p == nullptr) {
      Fail();
      return nullptr;
    }
    position_ += count;
    return p;
  }
  bool Text(std::string_view expected) {
    const std::uint8_t* p = Take(expected.size());
    return p != nullptr && std::memcmp(p, expected.data(), expected.size()) == 0;
  }
  std::uint8_t U8() {
    const std::uint8_t* p = Take(1);
    return p != nullptr ? p[0] : 0;
  }
  bool Bool() { return U8() != 0; }
  std::uint16_t U16Le() {
    const std::uint8_t* p = Take(2);
    return p != nullptr ? imaging_bytes::U16Le(p) : 0;
  }
  std::int32_t I32() {
    const std::uint8_t* p = Take(4);
    return p != nullptr ? static_cast<std::int32_t>(imaging_bytes::U32Le(p)) : 0;
  }
  std::uint64_t U64Le() {
    const std::uint8_t* p = Take(8);
    return p != nullptr ? imaging_bytes::U32Le(p) | std::uint64_t{imaging_bytes::U32Le(p + 4)} << 32 : 0;
  }
  std::int64_t I64() { return static_cast<std::int64_t>(U64Le()); }
  double F64() { return std::bit_cast<double>(U64Le()); }
  StoredBounds Bounds() {
    StoredBounds b;
    b.x1 = I32();
    b.y1 = I32();
    b.x2 = I32();
    b.y2 = I32();
    return b;
  }

 private:
  // Small fields come from one read of this many bytes.
  static constexpr std::size_t kWindowBytes = 64 * 1024;

  bool Fail() {
    ok_ = false;
    position_ = size_;
    return false;
  }

  // The `count` bytes at the position (count <= left()) in the window, read into it when they are not
  // there yet; null when they cannot be read.
  const std::uint8_t* Window(std::uint64_t count) {
    if (position_ >= window_start_ && position_ + count <= window_start_ + window_size_) {
      return window_.get() + (position_ - window_start_);
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(count, kWindowBytes), left()));
    if (want > window_capacity_) {
      window_.reset();
      window_size_ = 0;
      window_.reset(new (std::nothrow) std::uint8_t[want]);
      if (!window_) {
        window_capacity_ = 0;
        no_memory_ = true;
        return nullptr;
      }
      window_capacity_ = want;
    }
    window_start_ = position_;
    {
      MemoryPrefault prefault(window_.get(), want);
      window_size_ = input_.ReadAt(position_, window_.get(), want);
    }
    if (window_size_ < count) return nullptr;  // a read that failed, or a file cut short meanwhile
    return window_.get();
  }

 public:
  // Whether a read failed for want of memory for the window.
  bool NoMemory() const { return no_memory_; }
  void NoteNoMemory() { no_memory_ = true; }

 private:
  ByteInput& input_;
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  bool ok_ = true;
  bool no_memory_ = false;
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t window_capacity_ = 0;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
};

// Where a bitmap record's bytes come from: the file itself (encoding -2) or a zlib stream (-1).
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual bool Read(void* out, std::size_t n) = 0;
  virtual bool Skip(std::uint64_t n) = 0;
  // Whether the record's data can hold this many bytes at all.
  virtual bool CanHold(std::uint64_t n) const = 0;
  // Whether the record's data is whole to its end (a zlib stream's checksum included).
  virtual bool RestIsIntact() = 0;
};

// Whether a zlib stream of `length` bytes can hold `n` inflated bytes.
bool InflatesTo(std::uint64_t length, std::uint64_t n) { return n / kMaxInflateRatio <= length + 64; }

class PlainSource : public RecordSource {
 public:
  explicit PlainSource(ByteSpan bytes) : reader_(bytes) {}
  bool Read(void* out, std::size_t n) override {
    const std::uint8_t* p = reader_.Take(n);
    if (p != nullptr && n > 0) std::memcpy(out, p, n);
    return reader_.ok();
  }
  bool Skip(std::uint64_t n) override { return reader_.Skip(n) && reader_.ok(); }
  bool CanHold(std::uint64_t n) const override { return n <= reader_.left(); }
  bool RestIsIntact() override { return reader_.ok(); }

 private:
  imaging_bytes::ByteReader reader_;
};

class ZlibSource : public RecordSource {
 public:
  explicit ZlibSource(ByteSpan stream) : reader_(stream), stream_size_(stream.size()) {}
  bool Read(void* out, std::size_t n) override { return reader_.Read(out, n); }
  bool Skip(std::uint64_t n) override { return reader_.Skip(n); }
  bool CanHold(std::uint64_t n) const override { return InflatesTo(stream_size_, n); }
  bool RestIsIntact() override { return reader_.RestIsIntact(); }

 private:
  ZlibReader reader_;
  std::uint64_t stream_size_;
};

template <typename T>
bool ReadLe(RecordSource& source, T& value) {
  std::uint8_t bytes[sizeof(T)] = {};
  if (!source.Read(bytes, sizeof bytes)) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  if constexpr (std::is_same_v<T, double>) {
    value = std::bit_cast<double>(v);
  } else {
    value = static_cast<T>(v);
  }
  return true;
}

enum class RecordRead { kImage, kNoRecord, kDamaged };

// The fields of a bitmap record in front of its rows.
struct RecordHead {
  std::vector<PaletteEntry> palette;
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format = PixelFormat::ienull;
  std::int32_t alignment = 0;  // row alignment in bits
  std::uint64_t size = 0;      // bytes of the head
  std::uint64_t row_length = 0;
  // The head's fields are those WriteRecordHead writes for the image read.
  bool as_written = false;
};

RecordRead ReadRecordHead(RecordSource& source, RecordHead& head) {
  char marker[12] = {};
  if (!source.Read(marker, sizeof marker)) return RecordRead::kDamaged;
  if (std::string_view(marker, sizeof marker) != kRawMarker) return RecordRead::kNoRecord;
  std::int32_t version = 0, entries = 0;
  if (!ReadLe(source, version)) return RecordRead::kDamaged;
  if (version < 0) return RecordRead::kNoRecord;
  if (!ReadLe(source, entries) || entries < 0 || entries > kMaxPaletteEntries) return RecordRead::kDamaged;
  if (!source.CanHold(3 * static_cast<std::uint64_t>(entries))) return RecordRead::kDamaged;
  head.palette.resize(static_cast<std::size_t>(entries));
  for (PaletteEntry& e : head.palette) {
    std::uint8_t bgr[3] = {};
    if (!source.Read(bgr, 3)) return RecordRead::kDamaged;
    e = {bgr[0], bgr[1], bgr[2]};
  }
  std::uint8_t format = 0, full = 0, offsets_enabled = 0;
  std::int32_t palette_used = 0, contrast = 0, offsets[4];
  double black = 0, white = 0;
  bool ok = ReadLe(source, head.width) && ReadLe(source, head.height) && ReadLe(source, format) &&
            ReadLe(source, full) && ReadLe(source, palette_used) && ReadLe(source, black) &&
            ReadLe(source, white);
  for (std::int32_t& o : offsets)
    ok = ok && ReadLe(source, o);
  ok = ok && ReadLe(source, offsets_enabled) && ReadLe(source, contrast) && ReadLe(source, head.alignment);
  if (!ok) return RecordRead::kDamaged;
  head.format = static_cast<PixelFormat>(format);
  // Only the formats this program's bitmap holds; rows aligned to whole bytes.
  if (!Bitmap::SizeAllowed(head.width, head.height, head.format)) return RecordRead::kDamaged;
  if (head.alignment <= 0 || head.alignment % 8 != 0 || head.alignment > kMaxRowAlignment) {
    return RecordRead::kDamaged;
  }
  const auto a = static_cast<std::uint64_t>(head.alignment);
  head.row_length =
      (static_cast<std::uint64_t>(head.width) * BitsPerPixel(head.format) + a - 1) / a * (a / 8);
  head.size = 75 + 3 * static_cast<std::uint64_t>(entries);
  head.as_written = version == kRawVersion && full == 0 && palette_used == entries && black == 0.0 &&
                    white == 1.0 && offsets[0] == 0 && offsets[1] == 0 && offsets[2] == 0 && offsets[3] == 0 &&
                    offsets_enabled == 0 && contrast == 0 && head.alignment == kRowAlignmentBits &&
                    (head.format == PixelFormat::ie8p ? entries <= 256 : entries == 0);
  // The rows and the alpha flag at least must fit in what the record can hold.
  if (!source.CanHold(head.row_length * static_cast<std::uint64_t>(head.height) + 1)) {
    return RecordRead::kDamaged;
  }
  return RecordRead::kImage;
}

// Reads rows of the stored length into the bitmap's rows, which are padded to 32 bits.
bool ReadRows(RecordSource& source, Bitmap& image, std::uint64_t stored_row) {
  const std::size_t own = image.RowLength();
  if (stored_row == own) return source.Read(image.Row(0), image.ByteSize());
  for (int y = 0; y < image.Height(); ++y) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(stored_row, own));
    if (!source.Read(image.Row(y), take) || !source.Skip(stored_row - take)) return false;
  }
  return true;
}

// The record's rest after the rows: the alpha flag, and the alpha channel when it is set.
bool ReadAlpha(RecordSource& source, Bitmap& image) {
  std::uint8_t flag = 0;
  if (!source.Read(&flag, 1)) return false;
  if (flag == 0) return true;
  const std::uint64_t size = image.AlphaRowLength() * static_cast<std::uint64_t>(image.Height());
  if (!source.CanHold(size + 1) || !image.AllocateAlpha()) return false;
  std::uint8_t full = 0;
  return source.Read(image.AlphaRow(0), static_cast<std::size_t>(size)) && source.Read(&full, 1);
}

void TakePaletteAndClearPadding(Bitmap& image, const RecordHead& head) {
  if (head.format == PixelFormat::ie8p) {
    auto& palette = image.Palette();
    palette.assign(head.palette.begin(),
                   head.palette.begin() + std::min<std::ptrdiff_t>(256, std::ssize(head.palette)));
  }
  image.ZeroRowPadding();
}

RecordRead ReadPlainRecord(ByteSpan bytes, Bitmap& image) {
  PlainSource source(bytes);
  RecordHead head;
  const RecordRead read = ReadRecordHead(source, head);
  if (read != RecordRead::kImage) return read;
  if (!image.Allocate(head.width, head.height, head.format)) return RecordRead::kDamaged;
  if (!ReadRows(source, image, head.row_length) || !ReadAlpha(source, image)) return RecordRead::kDamaged;
  TakePaletteAndClearPadding(image, head);
  return RecordRead::kImage;
}

RecordRead ReadZlibRecord(ByteSpan stream, Bitmap& image) {
  ZlibSource source(stream);
  RecordHead head;
  const RecordRead read = ReadRecordHead(source, head);
  if (read != RecordRead::kImage) return read;
  if (head.row_length == image.RowLengthFor(head.width, BitsPerPixel(head.format))) {
    // The usual record: rows as the bitmap holds them, no alpha channel. Inflated at once, straight into
    // place, the head in front of the rows and the alpha flag behind them.
    const std::size_t rows = head.row_length * static_cast<std::size_t>(head.height);
    std::uint8_t* block = image.AllocateInBlock(head.width, head.height, head.format, head.size, 1);
    if (block == nullptr) return RecordRead::kDamaged;
    const std::size_t room = head.size + rows + 1;
    std::size_t produced = 0;
    InflateResult inflated;
    {
      MemoryPrefault prefault(block, room);
      inflated = InflateZlib(stream, block, room, produced);
    }
    switch (inflated) {
      case InflateResult::kOk:
        if (produced != room || block[room - 1] != 0) return RecordRead::kDamaged;
        TakePaletteAndClearPadding(image, head);
        return RecordRead::kImage;
      case InflateResult::kNoRoom:
        break;  // more follows: an alpha channel, read below
      case InflateResult::kDamaged:
        return RecordRead::kDamaged;
    }
  } else if (!image.Allocate(head.width, head.height, head.format)) {
    return RecordRead::kDamaged;
  }
  if (!ReadRows(source, image, head.row_length) || !ReadAlpha(source, image) || !source.RestIsIntact()) {
    return RecordRead::kDamaged;
  }
  TakePaletteAndClearPadding(image, head);
  return RecordRead::kImage;
}

// A zlib stream inflated as it is read from the input, a piece of the compressed bytes at a time.
class StreamedZlibSource : public RecordSource {
 public:
  StreamedZlibSource(ByteInput& input, std::uint64_t offset, std::uint64_t length)
      : input_(input), next_(offset), end_(offset + length), length_(length) {
    initialised_ = inflateInit(&z_) == Z_OK;
    ok_ = initialised_;
  }
  ~StreamedZlibSource() override {
    if (initialised_) inflateEnd(&z_);
  }
  StreamedZlibSource(const StreamedZlibSource&) = delete;
  StreamedZlibSource& operator=(const StreamedZlibSource&) = delete;

  bool Read(void* out, std::size_t n) override {
    auto* to = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      const std::size_t chunk = std::min<std::size_t>(n, 1u << 30);
      z_.next_out = to;
      z_.avail_out = static_cast<uInt>(chunk);
      if (!Inflate()) return false;
      to += chunk;
      n -= chunk;
    }
    return true;
  }
  bool Skip(std::uint64_t n) override {
    return SkipByReading(n, [this](void* out, std::size_t count) { return Read(out, count); });
  }
  bool CanHold(std::uint64_t n) const override { return InflatesTo(length_, n); }
  bool RestIsIntact() override {
    std::uint8_t scratch[16384];
    while (ok_ && !ended_) {
      z_.next_out = scratch;
      z_.avail_out = sizeof scratch;
      Inflate();
      extra_ += sizeof scratch - z_.avail_out;
    }
    return ok_;
  }
  // Bytes the stream held after those read, found by RestIsIntact.
  std::uint64_t Extra() const { return extra_; }

 private:
  static constexpr std::size_t kPieceBytes = 1 << 20;

  // Fills the output given, taking more input as it runs out; false when the stream is damaged, cut short,
  // or ends before the output is full.
  bool Inflate() {
    while (z_.avail_out > 0) {
      if (!ok_ || ended_) return false;
      if (z_.avail_in == 0) {
        if (next_ >= end_) return ok_ = false;
        if (!piece_) piece_ = std::make_unique<std::uint8_t[]>(kPieceBytes);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, end_ - next_));
        const std::size_t got = input_.ReadAt(next_, piece_.get(), want);
        if (got != want) return ok_ = false;
        next_ += got;
        z_.next_in = piece_.get();
        z_.avail_in = static_cast<uInt>(got);
      }
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
        return z_.avail_out == 0;
      }
      if (result != Z_OK) return ok_ = false;
    }
    return true;
  }

  ByteInput& input_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::uint64_t length_;
  z_stream z_{};
  std::unique_ptr<std::uint8_t[]> piece_;
  bool initialised_ = false;
  bool ok_ = false;
  bool ended_ = false;
  std::uint64_t extra_ = 0;
};

// Whether the bytes past each row's pixels (and past each alpha row's) are zero, as the writer writes them.
bool PaddingIsZero(const Bitmap& image) {
  if (image.IsEmpty()) return true;
  const auto width = static_cast<std::size_t>(image.Width());
  const std::size_t bits = width * static_cast<std::size_t>(BitsPerPixel(image.Format()));
  const std::size_t used = (bits + 7) / 8;
  const std::size_t padding = image.RowLength() - used;
  const std::size_t alpha_padding = image.HasAlpha() ? image.AlphaRowLength() - width : 0;
  const auto zero = [](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != 0) return false;
    }
    return true;
  };
  for (int y = 0; y < image.Height(); ++y) {
    if (!zero(image.Row(y) + used, padding)) return false;
    if (image.HasAlpha() && !zero(image.AlphaRow(y) + width, alpha_padding)) return false;
  }
  return true;
}

// The record as this program's writer lays it out, its rows inflated on two threads: the zlib header, the
// head in one stored block, the rows in their own parts, the alpha flag 0 in the final stored block and the
// checksum. False for any other layout (or damage), which the caller then inflates in order.
bool ReadRecordInParts(ByteInput& input, std::uint64_t offset, std::uint64_t length, Bitmap& image,
                       bool& as_written) {
  constexpr std::size_t kFront = 2 + 5;  // zlib header, stored block header
  constexpr std::uint8_t kTail[6] = {0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00};
  std::uint8_t front[kFront] = {}, tail[sizeof kTail + 4] = {};
  if (length < kFront + sizeof tail || input.ReadAt(offset, front, kFront) != kFront ||
      input.ReadAt(offset + length - sizeof tail, tail, sizeof tail) != sizeof tail) {
    return false;
  }
  const std::size_t head_size = front[3] | static_cast<std::size_t>(front[4]) << 8;
  if (front[0] != 0x78 || front[1] != 0x9C || front[2] != 0 || (front[5] ^ front[3]) != 0xFF ||
      (front[6] ^ front[4]) != 0xFF || std::memcmp(tail, kTail, sizeof kTail) != 0 ||
      length < kFront + head_size + sizeof tail) {
    return false;
  }
  std::vector<std::uint8_t> head_bytes(head_size);
  if (input.ReadAt(offset + kFront, head_bytes.data(), head_size) != head_size) return false;
  // The head's bytes, standing for a stream of `length` compressed bytes.
  class HeadSource : public PlainSource {
   public:
    HeadSource(ByteSpan head, std::uint64_t length) : PlainSource(head), length_(length) {}
    bool CanHold(std::uint64_t n) const override { return InflatesTo(length_, n); }

   private:
    std::uint64_t length_;
  } head_source(head_bytes, length);
  RecordHead head;
  if (ReadRecordHead(head_source, head) != RecordRead::kImage || head.size != head_size ||
      head.row_length != image.RowLengthFor(head.width, BitsPerPixel(head.format))) {
    return false;
  }
  const std::uint64_t rows = head.row_length * static_cast<std::uint64_t>(head.height);
  if (rows < kSpanOwnPartsFrom || !image.Allocate(head.width, head.height, head.format)) return false;
  std::uint32_t rows_adler = 1;
  if (!InflateSpanParts(input, offset + kFront + head_size, offset + length - sizeof tail, image.Row(0),
                        image.ByteSize(), rows_adler)) {
    return false;
  }
  uLong adler = adler32(1, head_bytes.data(), static_cast<uInt>(head_size));
  adler = adler32_combine64(adler, rows_adler, static_cast<z_off64_t>(rows));
  adler = adler32(adler, kTail + 5, 1);
  const std::uint8_t* sum = tail + sizeof kTail;
  if (adler != (std::uint32_t{sum[0]} << 24 | std::uint32_t{sum[1]} << 16 | std::uint32_t{sum[2]} << 8 | sum[3])) {
    return false;
  }
  as_written = head.as_written && PaddingIsZero(image);
  TakePaletteAndClearPadding(image, head);
  return true;
}

// The record of the stream at `offset` of the input, inflated as it is read, straight into the image's
// rows. `as_written` tells whether the record is exactly what the writer writes for the image read.
RecordRead ReadStreamedRecord(ByteInput& input, std::uint64_t offset, std::uint64_t length, Bitmap& image,
                              bool& as_written) {
  as_written = false;
  if (ReadRecordInParts(input, offset, length, image, as_written)) return RecordRead::kImage;
  StreamedZlibSource source(input, offset, length);
  RecordHead head;
  const RecordRead read = ReadRecordHead(source, head);
  if (read != RecordRead::kImage) return read;
  if (!image.Allocate(head.width, head.height, head.format)) return RecordRead::kDamaged;
  {
    MemoryPrefault prefault(image.IsEmpty() ? nullptr : image.Row(0), image.IsEmpty() ? 0 : image.ByteSize());
    if (!ReadRows(source, image, head.row_length)) return RecordRead::kDamaged;
  }
  std::uint8_t flag = 0, full = 0;
  if (!source.Read(&flag, 1)) return RecordRead::kDamaged;
  if (flag != 0) {
    const std::uint64_t size = image.AlphaRowLength() * static_cast<std::uint64_t>(image.Height());
    if (!source.CanHold(size + 1) || !image.AllocateAlpha()) return RecordRead::kDamaged;
    if (!source.Read(image.AlphaRow(0), static_cast<std::size_t>(size)) || !source.Read(&full, 1)) {
      return RecordRead::kDamaged;
    }
  }
  if (!source.RestIsIntact()) return RecordRead::kDamaged;
  as_written = head.as_written && head.row_length == image.RowLength() && full == 0 && source.Extra() == 0 &&
               PaddingIsZero(image);
  TakePaletteAndClearPadding(image, head);
  return RecordRead::kImage;
}

bool ReadSelection(StateReader& r, StoredSelection& s) {
  s.mask_width = r.I32();
  s.mask_height = r.I32();
  const std::int32_t points = r.I32();
  if (!r.ok() || points < 0 || static_cast<std::uint64_t>(points) > r.left() / 8) return false;
  s.polygon.resize(static_cast<std::size_t>(points));
  for (StoredPoint& p : s.polygon) {
    p.x = r.I32();
    p.y = r.I32();
  }
  s.polygon_bounds = r.Bounds();
  s.selected = r.Bool();
  s.layer_x = r.I32();
  s.layer_y = r.I32();
  s.mask_bits = r.I32();
  s.mask_bounds = r.Bounds();
  s.mask_full = r.Bool();
  if (!r.ok() || s.mask_width < 0 || s.mask_height < 0 || (s.mask_bits != 1 && s.mask_bits != 8))
    return false;
  const std::uint64_t row = MaskRowLength(s.mask_width, s.mask_bits);
  if (row != 0 && static_cast<std::uint64_t>(s.mask_height) > r.left() / row) return false;
  return r.Skip(row * static_cast<std::uint64_t>(s.mask_height));
}

bool ReadView(StateReader& r, std::int32_t format_version, StoredView& v) {
  v.zoom_x = r.F64();
  v.zoom_y = r.F64();
  v.view_x = r.I32();
  v.view_y = r.I32();
  v.legacy_bitmap = r.Bool();
  if (format_version == 1) {
    // One byte stood for both alignments: centred, or at the top left.
    const bool centre = r.Bool();
    v.horiz_alignment = centre ? 1 : 0;
    v.vert_alignment = centre ? 1 : 0;
  } else {
    v.horiz_alignment = r.U8();
    v.vert_alignment = r.U8();
  }
  v.zoom_filter = r.U8();
  v.background_style = r.U8();
  v.display_grid = r.Bool();
  v.auto_fit = r.Bool();
  v.auto_stretch = r.Bool();
  v.auto_shrink = r.Bool();
  v.selection_options = r.U16Le();
  v.mouse_interact = r.U16Le();
  v.scroll_bars_always_visible = r.Bool();
  v.enable_alpha_channel = r.Bool();
  v.scroll_bars = r.U8();
  v.client_width = r.I32();
  v.client_height = r.I32();
  v.outer_width = r.I32();
  v.outer_height = r.I32();
  return r.ok() && IsViewZoom(v.zoom_x) && IsViewZoom(v.zoom_y) && v.horiz_alignment <= 2 && v.vert_alignment <= 2;
}

// A layer record as the layers version has it; the fields it lacks keep their values.
bool ReadLayerRecord(StateReader& r, std::int32_t version, StoredLayer& l, std::int64_t& image_offset) {
  l.visible = r.Bool();
  l.visible_box = r.Bool();
  l.transparency = r.I32();
  if (version >= 7) l.opacity = r.F64();
  l.pos_x = r.I32();
  l.pos_y = r.I32();
  l.cropped = r.Bool();
  l.locked = r.Bool();
  l.magnify = r.Bool();
  l.magnify_rate = r.F64();
  l.magnify_style = r.U8();
  if (version >= 3) l.magnify_source = r.U8();
  l.operation = r.U8();
  l.resized_width = r.I32();
  l.resized_height = r.I32();
  if (version >= 3) {
    l.resample_filter = r.U8();
    l.use_resample_filter = r.Bool();
    for (std::string* text : {&l.name, &l.user_data}) {
      const std::int32_t length = r.I32();
      if (!r.ok() || length < 0) return false;
      const std::uint8_t* p = r.Take(static_cast<std::uint64_t>(length));
      if (p == nullptr) return false;
      text->assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    }
    l.is_mask = r.Bool();
  }
  if (version >= 4) l.selectable = r.Bool();
  if (version >= 6) l.draw_outer = r.Bool();
  image_offset = r.I64();
  return r.ok();
}

// The layers part: header, records, and the first layer's image.
ViewStateRead ReadLayers(StateReader& r, ByteInput& file, ViewState& s, FileStretch* first_block) {
  const std::uint8_t* header = r.Take(kLayersHeaderSize);
  if (header == nullptr) return ViewStateRead::kDamaged;
  if (std::memcmp(header, kLayersMarker.data(), kLayersMarker.size()) != 0) {
    s.has_layers = false;
    return ViewStateRead::kLoaded;
  }
  const std::uint8_t* fields = header + kLayersMarker.size();
  s.layers_version = static_cast<std::int32_t>(imaging_bytes::U32Le(fields));
  s.image_encoding = static_cast<std::int32_t>(imaging_bytes::U32Le(fields + 4));
  const std::int32_t count = static_cast<std::int32_t>(imaging_bytes::U32Le(fields + 8));
  if (s.layers_version <= 0) return ViewStateRead::kLoaded;
  if (count < 0) return ViewStateRead::kDamaged;
  if (count > 0 && s.image_encoding != kEncodingZlib && s.image_encoding != kEncodingPlain) {
    return ViewStateRead::kDamaged;  // the image component's own file formats are not read
  }
  std::vector<std::int64_t> offsets;
  for (std::int32_t i = 0; i < count; ++i) {
    StoredLayer layer;
    std::int64_t offset = 0;
    if (!ReadLayerRecord(r, s.layers_version, layer, offset)) return ViewStateRead::kDamaged;
    s.layers.push_back(std::move(layer));
    offsets.push_back(offset);
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    StateReader block(file);
    if (offsets[i] < 0 || !block.Seek(static_cast<std::uint64_t>(offsets[i]))) return ViewStateRead::kDamaged;
    const std::int32_t length = block.I32();
    if (!block.ok() || length < 0) return ViewStateRead::kDamaged;
    if (i > 0) {
      // The view shows the first layer only: the others' blocks need only lie within the file.
      if (!block.Skip(static_cast<std::uint64_t>(length))) return ViewStateRead::kDamaged;
      continue;
    }
    StoredLayer& layer = s.layers[i];
    if (s.image_encoding == kEncodingZlib && file.Data() == nullptr) {
      // A file: the stream is inflated as its pieces are read.
      const std::uint64_t at = static_cast<std::uint64_t>(offsets[i]) + 4;
      if (!block.Skip(static_cast<std::uint64_t>(length))) return ViewStateRead::kDamaged;
      bool as_written = false;
      const RecordRead read = ReadStreamedRecord(file, at, static_cast<std::uint64_t>(length), layer.image,
                                                 as_written);
      if (read == RecordRead::kDamaged) return ViewStateRead::kDamaged;
      layer.has_image = read == RecordRead::kImage;
      if (!layer.has_image) layer.image.Clear();
      std::uint8_t zlib_header[2] = {};
      if (first_block != nullptr && layer.has_image && as_written &&
          file.ReadAt(at, zlib_header, 2) == 2 && zlib_header[0] == 0x78 && zlib_header[1] == 0x9C) {
        first_block->offset = at;
        first_block->length = static_cast<std::uint64_t>(length);
      }
      continue;
    }
    const std::uint8_t* data = block.Take(static_cast<std::uint64_t>(length));
    if (data == nullptr) {
      if (block.NoMemory()) r.NoteNoMemory();
      return ViewStateRead::kDamaged;
    }
    const ByteSpan bytes(data, static_cast<std::size_t>(length));
    const RecordRead read = s.image_encoding == kEncodingZlib ? ReadZlibRecord(bytes, layer.image)
                                                              : ReadPlainRecord(bytes, layer.image);
    if (read == RecordRead::kDamaged) return ViewStateRead::kDamaged;
    layer.has_image = read == RecordRead::kImage;
    if (!layer.has_image) layer.image.Clear();
  }
  return ViewStateRead::kLoaded;
}

}  // namespace

std::unique_ptr<BitmapRecordInput> RecordInputOf(const Bitmap& image) {
  auto in = std::make_unique<BitmapRecordInput>();
  in->head.reserve(75 + 3 * image.Palette().size());
  ByteWriter rh(in->head);
  WriteRecordHead(rh, image);
  in->tail.push_back(image.HasAlpha() ? 1 : 0);
  in->spans = {in->head};
  if (!image.IsEmpty()) in->spans.emplace_back(image.Row(0), image.ByteSize());
  in->spans.emplace_back(in->tail);
  if (image.HasAlpha()) {
    in->spans.emplace_back(image.AlphaRow(0), image.AlphaRowLength() * static_cast<std::size_t>(image.Height()));
    in->alpha_full.push_back(0);
    in->spans.emplace_back(in->alpha_full);
  }
  return in;
}

EncodedViewState::~EncodedViewState() {
  if (copy_from_ >= 0) ::close(copy_from_);
}

EncodedViewState::EncodedViewState(EncodedViewState&& other) noexcept
    : BytePieces(std::move(other)),
      owned_(std::move(other.owned_)),
      owned_records_(std::move(other.owned_records_)),
      streams_(std::move(other.streams_)),
      kept_stream_(std::move(other.kept_stream_)),
      copies_(std::move(other.copies_)),
      copy_from_(std::exchange(other.copy_from_, -1)),
      copied_(other.copied_),
      first_block_offset_(other.first_block_offset_),
      first_block_length_(other.first_block_length_),
      compressed_(other.compressed_),
      first_zlib_image_(other.first_zlib_image_) {}

EncodedViewState& EncodedViewState::operator=(EncodedViewState&& other) noexcept {
  if (this != &other) {
    if (copy_from_ >= 0) ::close(copy_from_);
    BytePieces::operator=(std::move(other));
    owned_ = std::move(other.owned_);
    owned_records_ = std::move(other.owned_records_);
    streams_ = std::move(other.streams_);
    kept_stream_ = std::move(other.kept_stream_);
    copies_ = std::move(other.copies_);
    copy_from_ = std::exchange(other.copy_from_, -1);
    copied_ = other.copied_;
    first_block_offset_ = other.first_block_offset_;
    first_block_length_ = other.first_block_length_;
    compressed_ = other.compressed_;
    first_zlib_image_ = other.first_zlib_image_;
  }
  return *this;
}

std::vector<std::uint8_t> EncodedViewState::Joined() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(Size()));
  std::size_t piece = 0;
  const auto add_pieces = [&](std::size_t until) {
    for (; piece < until && piece < Pieces().size(); ++piece)
      bytes.insert(bytes.end(), Pieces()[piece].begin(), Pieces()[piece].end());
  };
  for (const CopiedStretch& copy : copies_) {
    add_pieces(copy.before);
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(copy.length));
    std::size_t done = 0;
    while (done < copy.length) {
      const ssize_t got = ::pread(copy.fd, bytes.data() + at + done, static_cast<std::size_t>(copy.length) - done,
                                  static_cast<off_t>(copy.offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
  }
  add_pieces(Pieces().size());
  return bytes;
}

EncodedViewState EncodeViewState(const ViewState& state, int threads, ImageEncoding encoding,
                                 const KeptImageBlock& kept) {
  const bool plain = encoding == ImageEncoding::kPlain;
  EncodedViewState out;
  auto& head = *out.owned_.emplace_back(std::make_unique<std::vector<std::uint8_t>>());
  ByteWriter w(head);
  w.Text(kViewStateMarker);
  w.I32(kFormatVersion);
  WriteSelection(w, head, state.selection);
  WriteView(w, state.view);
  w.Text(kLayersMarker);
  w.I32(kLayersVersion);
  w.I32(plain ? kEncodingPlain : kEncodingZlib);
  w.I32(static_cast<std::int32_t>(state.layers.size()));
  std::vector<std::size_t> offset_at;
  for (const StoredLayer& layer : state.layers)
    offset_at.push_back(WriteLayerRecord(w, layer));

  // The first layer's kept block, when it is this image's and (for a stretch of a file) that file is
  // still the one it was found in; it is held open from now on, so that a file renamed over it meanwhile
  // does not matter.
  const ZlibStream* kept_stream = nullptr;
  std::uint64_t kept_stretch = 0;
  if (!plain && !state.layers.empty() && kept.image != nullptr && kept.image == &state.layers[0].Image()) {
    if (kept.stream != nullptr && kept.stream->Size() != 0) {
      kept_stream = kept.stream;
      out.kept_stream_ = kept.stream_owner;
    } else if (kept.stretch != nullptr && !kept.stretch->path.empty()) {
      const int fd = ::open(kept.stretch->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      FileIdentity identity;
      if (fd >= 0 && IdentityOf(fd, identity) && identity == kept.stretch->identity &&
          kept.stretch->offset + kept.stretch->length <= identity.size) {
        out.copy_from_ = fd;
        kept_stretch = kept.stretch->length;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  // The image blocks follow at once, each at the offset its record points to: a length, then the record's
  // bytes compressed, or as they are.
  // An image block's length is a signed 32-bit field. A chart whose block would not fit is found out while
  // it is compressed, at the first parts beyond the length, and nothing is written.
  constexpr auto kMaxBlock = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  std::vector<std::vector<std::string_view>> blocks;
  std::uint64_t position = head.size();
  for (std::size_t i = 0; i < state.layers.size(); ++i) {
    const Bitmap& image = state.layers[i].Image();
    w.PatchI64(offset_at[i], static_cast<std::int64_t>(position));
    std::vector<std::string_view>& block = blocks.emplace_back();
    std::uint64_t size = 0;
    if (i == 0 && kept_stream != nullptr) {
      block = kept_stream->Pieces();
      size = kept_stream->Size();
    } else if (i == 0 && kept_stretch != 0) {
      size = kept_stretch;  // copied in after the length
    } else {
      const std::unique_ptr<BitmapRecordInput>& input =
          out.owned_records_.emplace_back(RecordInputOf(image));
      if (plain) {
        for (const ByteSpan span : input->spans) {
          block.emplace_back(reinterpret_cast<const char*>(span.data()), span.size());
          size += span.size();
        }
      } else {
        ZlibStream& stream = out.streams_.emplace_back(CompressZlib(input->spans, threads, kMaxBlock));
        if (stream.Size() == 0) throw std::bad_alloc();
        block = stream.Pieces();
        size = stream.Size();
        if (i == 0) out.compressed_ = true;
      }
    }
    if (size > kMaxBlock) throw std::length_error("image block too large");
    auto& length = *out.owned_.emplace_back(std::make_unique<std::vector<std::uint8_t>>());
    ByteWriter(length).I32(static_cast<std::int32_t>(size));
    block.insert(block.begin(),
                 std::string_view(reinterpret_cast<const char*>(length.data()), length.size()));
    if (i == 0) {
      out.first_block_offset_ = position + 4;
      out.first_block_length_ = size;
      if (!plain) out.first_zlib_image_ = &image;
    }
    position += 4 + size;
  }

  out.Add(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const std::string_view piece : blocks[i])
      out.Add(piece);
    if (i == 0 && kept_stretch != 0) {
      out.copies_.push_back({out.Pieces().size(), out.copy_from_, kept.stretch->offset, kept_stretch});
      out.copied_ = kept_stretch;
    }
  }
  return out;
}

EncodedViewState EncodeViewStateFor(const std::string& path, const ViewState& state, ImageEncoding encoding,
                                    const KeptImageBlock& kept) {
  // A file that may not be written fails before anything is compressed for it.
  ThrowUnlessReplaceable(path);
  try {
    return EncodeViewState(state, 0, encoding, kept);
  } catch (const std::length_error&) {
    ThrowFileError("Cannot write file", path, EFBIG);
  } catch (const std::bad_alloc&) {
    ThrowFileError("Cannot write file", path, ENOMEM);
  }
  return {};
}

void WriteEncodedViewStateFile(const std::string& path, const EncodedViewState& encoded, FileStretch* written) {
  // A file that may not be written is not replaced, although its folder would allow the rename.
  ThrowUnlessReplaceable(path);
  FileIdentity identity;
  ThrowOnFailure(path, ReplaceFile(path, encoded.Pieces(), encoded.Copies(), FileSync::kBeforeRename,
                                   written != nullptr ? &identity : nullptr));
  if (written != nullptr) {
    *written = {path, identity, encoded.FirstBlockOffset(), encoded.FirstBlockLength()};
  }
}

void WriteViewStateFile(const std::string& path, const ViewState& state) {
  WriteEncodedViewStateFile(path, EncodeViewStateFor(path, state));
}

namespace {

// The file's header (its marker and format version) is checked first: nothing more of a file that is no
// view state file is read. A failed read of the input (not a file cut short, which is damaged) throws.
ViewStateRead ReadViewStateFrom(ByteInput& file, ViewState& state, const std::string& path,
                                FileStretch* first_block = nullptr) {
  StateReader r(file);
  ViewStateRead read = ViewStateRead::kDamaged;
  ViewState s;
  if (!r.Text(kViewStateMarker)) {
    read = ViewStateRead::kNotViewState;
  } else {
    s.format_version = r.I32();
    if (!r.ok()) {
      read = ViewStateRead::kDamaged;
    } else if (s.format_version <= 0) {
      read = ViewStateRead::kNotViewState;
    } else if (!ReadSelection(r, s.selection) || !ReadView(r, s.format_version, s.view)) {
      read = ViewStateRead::kDamaged;
    } else {
      read = ReadLayers(r, file, s, first_block);
    }
  }
  if (file.error() != 0) ThrowCannotOpen(path, file.error());
  if (r.NoMemory()) ThrowCannotOpen(path, ENOMEM);
  if (read == ViewStateRead::kLoaded) state = std::move(s);
  return read;
}

}  // namespace

ViewStateRead ReadViewState(ByteSpan file, ViewState& state) {
  SpanInput input(file);
  return ReadViewStateFrom(input, state, {});
}

ViewStateRead ReadViewStateFile(const std::string& path, ViewState& state, FileStretch* first_block) {
  FileInput file;
  const ReadFileResult open = file.Open(path);
  if (!open.ok()) ThrowCannotOpen(path, open.error_number);
  FileStretch found;
  FileIdentity before;
  const bool identified = first_block != nullptr && file.Identity(before);
  const ViewStateRead read = ReadViewStateFrom(file, state, path, first_block != nullptr ? &found : nullptr);
  if (first_block != nullptr) {
    *first_block = {};
    // The file as it was read: one written to meanwhile is not taken at its word.
    FileIdentity identity;
    if (read == ViewStateRead::kLoaded && found.length != 0 && identified && file.Identity(identity) &&
        identity == before && identity.size == file.Size()) {
      *first_block = found;
      first_block->path = path;
      first_block->identity = identity;
    }
  }
  return read;
}

}  // namespace petlehod
