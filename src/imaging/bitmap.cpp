#include "imaging/bitmap.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace petlehod {

namespace {

// Where the first row starts: on a multiple of this many bytes.
constexpr std::uintptr_t kRowAlignment = 64;

// New pixel and alpha memory is left as it comes in a release build: a reader writes every byte, and
// clearing a large image first would cost a pass over all of its memory. Debug, sanitizer and fuzzing
// builds fill it instead, with a byte that changes from one allocation to the next: a reader that leaves
// some bytes unwritten then gives different pixels each time it decodes the same file, which the tests and
// the fuzz targets look for (the address sanitizer does not see a read of memory never written).
#if !defined(NDEBUG) || defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
void FillNewMemory(std::uint8_t* memory, std::size_t size) {
  static std::atomic<unsigned> allocations{0};
  const unsigned n = allocations.fetch_add(1, std::memory_order_relaxed);
  std::memset(memory, static_cast<int>((n * 167 + 0xA5) & 0xFF), size);
}
#else
void FillNewMemory(std::uint8_t*, std::size_t) {}
#endif

}  // namespace

int BitsPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::ienull:
      return 0;
    case PixelFormat::ie1g:
      return 1;
    case PixelFormat::ie8p:
    case PixelFormat::ie8g:
      return 8;
    case PixelFormat::ie16g:
      return 16;
    case PixelFormat::ie24RGB:
    case PixelFormat::ieCIELab:
      return 24;
    case PixelFormat::ie32f:
    case PixelFormat::ieCMYK:
    case PixelFormat::ie32RGB:
      return 32;
    case PixelFormat::ie48RGB:
      return 48;
  }
  return 0;
}

bool IsHeldFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::ie1g:
    case PixelFormat::ie8p:
    case PixelFormat::ie8g:
    case PixelFormat::ie24RGB:
    case PixelFormat::ie32RGB:
      return true;
    default:
      return false;
  }
}

std::size_t Bitmap::RowLengthFor(int width, int bits_per_pixel) {
  if (width <= 0 || bits_per_pixel <= 0) return 0;
  const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bits_per_pixel);
  return (bits + 31) / 32 * 4;
}

std::size_t Bitmap::MaxPixelBytes() {
  static const std::size_t most = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return kMaxPixelBytes;
    const auto memory = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
    return static_cast<std::size_t>(std::min<unsigned long long>(kMaxPixelBytes, memory / 2));
  }();
  return most;
}

bool Bitmap::SizeAllowed(int width, int height, PixelFormat format) {
  if (!IsHeldFormat(format)) return false;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return false;
  const std::size_t row = RowLengthFor(width, petlehod::BitsPerPixel(format));
  return row <= MaxPixelBytes() / static_cast<std::size_t>(height);
}

bool Bitmap::Allocate(int width, int height, PixelFormat format) {
  return AllocateInBlock(width, height, format, 0, 0) != nullptr;
}

std::uint8_t* Bitmap::AllocateInBlock(int width, int height, PixelFormat format, std::size_t before,
                                      std::size_t after) {
  Clear();
  if (!SizeAllowed(width, height, format)) return nullptr;
  const std::size_t row = RowLengthFor(width, petlehod::BitsPerPixel(format));
  const std::size_t rows = row * static_cast<std::size_t>(height);
  if (before > kMaxPixelBytes || after > kMaxPixelBytes) return nullptr;
  // Not value-initialised: a large image is written in full by its reader, and zeroing it first would cost
  // a pass over all of its memory. The first row starts on a cache line, whatever lies in front of it.
  pixels_.reset(new (std::nothrow) std::uint8_t[kRowAlignment + before + rows + after]);
  if (!pixels_) return nullptr;
  FillNewMemory(pixels_.get(), kRowAlignment + before + rows + after);
  const auto base = reinterpret_cast<std::uintptr_t>(pixels_.get());
  rows_offset_ = before + (kRowAlignment - (base + before) % kRowAlignment) % kRowAlignment;
  width_ = width;
  height_ = height;
  format_ = format;
  row_length_ = row;
  return pixels_.get() + rows_offset_ - before;
}

void Bitmap::Clear() {
  pixels_.reset();
  alpha_.reset();
  palette_.clear();
  width_ = 0;
  height_ = 0;
  format_ = PixelFormat::ienull;
  row_length_ = 0;
  rows_offset_ = 0;
}

bool Bitmap::AllocateAlpha() {
  if (IsEmpty()) return false;
  const std::size_t size = AlphaRowLength() * static_cast<std::size_t>(height_);
  alpha_.reset(new (std::nothrow) std::uint8_t[size]);
  if (alpha_ == nullptr) return false;
  FillNewMemory(alpha_.get(), size);
  return true;
}

void Bitmap::ZeroRowPadding() {
  if (IsEmpty()) return;
  const std::size_t used =
      (static_cast<std::size_t>(width_) * static_cast<std::size_t>(BitsPerPixel()) + 7) / 8;
  const std::size_t padding = row_length_ - used;
  const std::size_t alpha_padding = AlphaRowLength() - static_cast<std::size_t>(width_);
  for (int y = 0; y < height_; ++y) {
    if (padding != 0) std::memset(Row(y) + used, 0, padding);
    if (HasAlpha() && alpha_padding != 0) std::memset(AlphaRow(y) + width_, 0, alpha_padding);
  }
}

void Bitmap::FillColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (IsEmpty()) return;
  switch (format_) {
    case PixelFormat::ie1g: {
      const bool white = (static_cast<int>(r) + g + b) >= 3 * 128;
      std::memset(Row(0), white ? 0xFF : 0x00, ByteSize());
      break;
    }
    case PixelFormat::ie8p:
      palette_.assign(1, PaletteEntry{b, g, r});
      std::memset(Row(0), 0, ByteSize());
      break;
    case PixelFormat::ie8g:
      // Rec. 601 luma, as a gray bitmap would show the colour.
      std::memset(Row(0), (r * 299 + g * 587 + b * 114 + 500) / 1000, ByteSize());
      break;
    case PixelFormat::ie24RGB:
    case PixelFormat::ie32RGB: {
      const int step = BitsPerPixel() / 8;
      for (int y = 0; y < height_; ++y) {
        std::uint8_t* p = Row(y);
        for (int x = 0; x < width_; ++x, p += step) {
          p[0] = b;
          p[1] = g;
          p[2] = r;
          if (step == 4) p[3] = 255;
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace petlehod
