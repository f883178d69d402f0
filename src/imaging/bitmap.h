// The image as the program holds it: rows of pixels in one of a few formats, each row padded to a whole
// number of 32-bit words, the top row first. Transparency, when an image has it, lives in a separate 8-bit
// alpha channel of the same size. The pixel data is never converted to another format for display: the view
// converts only what it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace petlehod {

// Pixel formats, numbered as they are stored in the view state file.
enum class PixelFormat : std::uint8_t {
  ienull = 0,    // no image
  ie1g = 1,      // 1 bit: set = white, clear = black; bit 7 of a byte is its leftmost pixel
  ie8p = 2,      // 8-bit palette index
  ie8g = 3,      // 8-bit gray level
  ie16g = 4,     // 16-bit gray level (never held by this program's view)
  ie24RGB = 5,   // blue, green, red
  ie32f = 6,     // one float per pixel (never held)
  ieCMYK = 7,    // four channels (never held)
  ie48RGB = 8,   // three 16-bit channels (never held)
  ieCIELab = 9,  // three channels (never held)
  ie32RGB = 10,  // blue, green, red, alpha
};

// Bits per pixel of a format; 0 for ienull.
int BitsPerPixel(PixelFormat format);

// True for the formats a Bitmap can hold: ie1g, ie8p, ie8g, ie24RGB and ie32RGB.
bool IsHeldFormat(PixelFormat format);

// A palette entry in the order the files store it.
struct PaletteEntry {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  bool operator==(const PaletteEntry&) const = default;
};

class Bitmap {
 public:
  // Limits checked before any allocation, so that a damaged or hostile header cannot ask for absurd memory.
  static constexpr int kMaxDimension = 1 << 20;
  static constexpr std::size_t kMaxPixelBytes = std::size_t{16} << 30;

  // The most pixel memory one image may take on this machine: kMaxPixelBytes, or half the machine's
  // memory when that is less (the image shares the memory with the program, its decoder's working memory
  // and everything else that runs).
  static std::size_t MaxPixelBytes();

  Bitmap() = default;
  Bitmap(Bitmap&&) noexcept = default;
  Bitmap& operator=(Bitmap&&) noexcept = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Bytes in one row of `width` pixels of `bits_per_pixel`, padded to 32 bits. 0 when width is not positive.
  static std::size_t RowLengthFor(int width, int bits_per_pixel);

  // True when a bitmap of this size and format may be allocated (positive sizes within the limits, the
  // pixels within MaxPixelBytes).
  static bool SizeAllowed(int width, int height, PixelFormat format);

  // Makes the bitmap width x height pixels of `format` with undefined contents, dropping the palette and the
  // alpha channel. Returns false, leaving the bitmap empty, for a format it cannot hold, a size outside the
  // limits or memory that cannot be had.
  bool Allocate(int width, int height, PixelFormat format);
  // Like Allocate, with the rows inside a larger block of memory: `before` spare bytes in front of the first
  // row and `after` behind the last, for a decoder that writes a whole record around the rows in one go.
  // Returns the block's first byte, or null (the bitmap left empty).
  std::uint8_t* AllocateInBlock(int width, int height, PixelFormat format, std::size_t before,
                                std::size_t after);

  // Back to the empty 0 x 0 bitmap of format ienull.
  void Clear();

  int Width() const { return width_; }
  int Height() const { return height_; }
  PixelFormat Format() const { return format_; }
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }
  int BitsPerPixel() const { return petlehod::BitsPerPixel(format_); }
  std::size_t RowLength() const { return row_length_; }
  std::size_t ByteSize() const { return row_length_ * static_cast<std::size_t>(height_); }

  // Row y, 0 being the top row.
  std::uint8_t* Row(int y) {
    return pixels_.get() + rows_offset_ + row_length_ * static_cast<std::size_t>(y);
  }
  const std::uint8_t* Row(int y) const {
    return pixels_.get() + rows_offset_ + row_length_ * static_cast<std::size_t>(y);
  }

  // Palette of an ie8p bitmap; up to 256 entries. Indexes beyond its end show black.
  std::vector<PaletteEntry>& Palette() { return palette_; }
  const std::vector<PaletteEntry>& Palette() const { return palette_; }

  // The alpha channel: one byte per pixel, 0 transparent to 255 opaque, rows padded to 32 bits.
  bool HasAlpha() const { return alpha_ != nullptr; }
  // Adds an alpha channel with undefined contents (the caller fills it). Returns false when there is no
  // image or no memory.
  bool AllocateAlpha();
  void RemoveAlpha() { alpha_.reset(); }
  std::size_t AlphaRowLength() const { return RowLengthFor(width_, 8); }
  std::uint8_t* AlphaRow(int y) { return alpha_.get() + AlphaRowLength() * static_cast<std::size_t>(y); }
  const std::uint8_t* AlphaRow(int y) const {
    return alpha_.get() + AlphaRowLength() * static_cast<std::size_t>(y);
  }

  // Zeroes the bytes that pad each row (and each alpha row) to 32 bits. They are not part of the image;
  // readers call this when done, so that nothing left over in memory or in a file's own padding travels on
  // (into a saved view state, for one).
  void ZeroRowPadding();

  // Sets every pixel to one colour (for ie8p: palette index 0 gets the colour); used to blank an image.
  void FillColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

 private:
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::ienull;
  std::size_t row_length_ = 0;
  std::size_t rows_offset_ = 0;  // where the first row lies in `pixels_`
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::unique_ptr<std::uint8_t[]> alpha_;
  std::vector<PaletteEntry> palette_;
};

}  // namespace petlehod
