// PNG through libpng, read from memory.
//
// The image keeps the closest format a Bitmap holds: 1-bit gray stays 1-bit (PNG packs it exactly as ie1g
// does: bit 7 leftmost, a set bit white), other gray depths become 8-bit gray, palette images keep their
// palette and indexes, colour becomes 24-bit BGR, and 16-bit samples are scaled to 8 bits. Transparency, from
// an alpha channel or from a tRNS chunk, goes into the bitmap's separate alpha channel; the colour part
// keeps the format it would have without it (a palette image derives its alpha from the index).
//
// libpng reports errors through a callback that must not return; it jumps back to the decoding function,
// which then returns false. A file cut short anywhere in its image data loads nothing. The chunks after the
// image data (text, time, the end marker) are not read: the image is complete without them.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/box_reduce.h"
#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

struct Source {
  ByteSpan data;
  std::size_t offset = 0;
};

void ReadFromSpan(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->data.size() - source->offset) png_error(png, "unexpected end of data");
  std::memcpy(out, source->data.data() + source->offset, length);
  source->offset += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The most memory one chunk other than the image data may take (a colour profile or a palette needs far
// less), and the most such chunks a file may have.
constexpr png_alloc_size_t kMaxChunkBytes = 16 << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

// How the rows libpng delivers become the bitmap.
enum class Layout {
  kDirect,     // libpng writes the bitmap's own rows
  kGrayAlpha,  // gray, alpha pairs: gray to the bitmap (8 or 1 bit), alpha to the alpha channel
  kBgrAlpha,   // blue, green, red, alpha: colour to the bitmap, alpha to the alpha channel
};

// Everything that must outlive a jump back to the jump point lives here, in the caller's frame.
struct Decoder {
  Source source;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Layout layout = Layout::kDirect;
  std::size_t row_bytes = 0;                  // bytes of one row as libpng delivers it
  std::unique_ptr<png_bytep[]> row_pointers;  // one per row, for the whole (possibly interlaced) image
  std::unique_ptr<std::uint8_t[]> staging;    // rows of gray/alpha or BGRA before they are split
  bool staging_holds_image = false;           // true: staging holds every row (interlaced); false: one row
  PaletteEntry palette[256];
  int palette_size = 0;
  std::uint8_t palette_alpha[256];  // alpha of each palette index, from tRNS
  bool palette_has_alpha = false;

  ~Decoder() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void SplitGrayAlpha(const std::uint8_t* source, int width, bool one_bit, std::uint8_t* gray,
                    std::uint8_t* alpha) {
  if (one_bit) {
    // libpng expanded the bits to 0 and 255 to add the alpha channel; pack them again.
    std::memset(gray, 0, (static_cast<std::size_t>(width) + 7) / 8);
    for (int x = 0; x < width; ++x) {
      if (source[2 * x] >= 128) gray[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
      alpha[x] = source[2 * x + 1];
    }
    return;
  }
  for (int x = 0; x < width; ++x) {
    gray[x] = source[2 * x];
    alpha[x] = source[2 * x + 1];
  }
}

void SplitBgrAlpha(const std::uint8_t* source, int width, std::uint8_t* bgr, std::uint8_t* alpha) {
  for (int x = 0; x < width; ++x, source += 4, bgr += 3) {
    bgr[0] = source[0];
    bgr[1] = source[1];
    bgr[2] = source[2];
    alpha[x] = source[3];
  }
}

void SplitRow(const Decoder& decoder, const std::uint8_t* source, Bitmap& out, int y) {
  if (decoder.layout == Layout::kGrayAlpha) {
    SplitGrayAlpha(source, out.Width(), out.Format() == PixelFormat::ie1g, out.Row(y), out.AlphaRow(y));
  } else {
    SplitBgrAlpha(source, out.Width(), out.Row(y), out.AlphaRow(y));
  }
}

// libpng's own limit (a million pixels a side) is below the bitmap's; the bitmap's limits decide.
// Chunks other than the image data are read whole into memory before anything checks them: a few bytes
// naming a text chunk of two gigabytes would have libpng allocate and fill that much. Their size and number
// are limited, and the text chunks, which nothing here shows, are skipped unread.
void SetLimits(png_structp png) {
  png_set_user_limits(png, Bitmap::kMaxDimension, Bitmap::kMaxDimension);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxAncillaryChunks);
  static constexpr png_byte kTextChunks[] = {'t', 'E',  'X', 't', '\0', 'z', 'T', 'X',
                                             't', '\0', 'i', 'T', 'X',  't', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
}

// The part that libpng may jump out of. No object with a destructor may live in this frame.
bool Decode(Decoder& decoder, Bitmap& out) {
  png_structp png = decoder.png;
  png_infop info = decoder.info;
  if (setjmp(png_jmpbuf(png)) != 0) return false;

  png_set_read_fn(png, &decoder.source, &ReadFromSpan);
  SetLimits(png);
  png_read_info(png, info);

  png_uint_32 png_width = 0, png_height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &png_width, &png_height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  if (png_width == 0 || png_height == 0 || png_width > Bitmap::kMaxDimension ||
      png_height > Bitmap::kMaxDimension) {
    return false;
  }
  const int width = static_cast<int>(png_width);
  const int height = static_cast<int>(png_height);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  if (bit_depth == 16) png_set_scale_16(png);
  PixelFormat format = PixelFormat::ie24RGB;
  int channels = 3;  // bytes per pixel libpng delivers
  decoder.layout = Layout::kDirect;
  switch (color_type) {
    case PNG_COLOR_TYPE_PALETTE: {
      format = PixelFormat::ie8p;
      channels = 1;
      if (bit_depth < 8) png_set_packing(png);  // one index per byte
      png_colorp entries = nullptr;
      int count = 0;
      if (png_get_PLTE(png, info, &entries, &count) == 0) return false;
      decoder.palette_size = std::clamp(count, 0, 256);
      for (int i = 0; i < decoder.palette_size; ++i) {
        decoder.palette[i] = PaletteEntry{entries[i].blue, entries[i].green, entries[i].red};
      }
      if (has_trns) {
        png_bytep trans = nullptr;
        int trans_count = 0;
        png_get_tRNS(png, info, &trans, &trans_count, nullptr);
        std::memset(decoder.palette_alpha, 255, sizeof decoder.palette_alpha);
        for (int i = 0; i < std::min(trans_count, 256); ++i) {
          decoder.palette_alpha[i] = trans[i];
        }
        decoder.palette_has_alpha = trans != nullptr && trans_count > 0;
      }
      break;
    }
    case PNG_COLOR_TYPE_GRAY:
      format = bit_depth == 1 ? PixelFormat::ie1g : PixelFormat::ie8g;
      channels = 1;
      if (has_trns) {
        png_set_tRNS_to_alpha(png);  // also widens 1, 2 and 4 bits to 8
        decoder.layout = Layout::kGrayAlpha;
        channels = 2;
      } else if (bit_depth > 1 && bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      format = PixelFormat::ie8g;
      decoder.layout = Layout::kGrayAlpha;
      channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB:
      png_set_bgr(png);
      if (has_trns) {
        png_set_tRNS_to_alpha(png);
        decoder.layout = Layout::kBgrAlpha;
        channels = 4;
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      png_set_bgr(png);
      decoder.layout = Layout::kBgrAlpha;
      channels = 4;
      break;
    default:
      return false;
  }

  const bool interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);

  // What libpng will write per row must be exactly what the layout expects, or the copies below would
  // overrun their rows.
  const bool packed_bits = format == PixelFormat::ie1g && decoder.layout == Layout::kDirect;
  decoder.row_bytes = packed_bits ? (static_cast<std::size_t>(width) + 7) / 8
                                  : static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  if (png_get_rowbytes(png, info) != decoder.row_bytes) return false;

  // Deflate expands at most about a thousandfold: a header naming far more than the data can fill is
  // refused before the rows are allocated.
  const bool alpha = decoder.layout != Layout::kDirect || decoder.palette_has_alpha;
  const std::uint64_t bitmap_bytes =
      (Bitmap::RowLengthFor(width, BitsPerPixel(format)) + (alpha ? Bitmap::RowLengthFor(width, 8) : 0)) *
      std::uint64_t(height);
  if (!imaging_bytes::DecodeAllowed(decoder.source.data.size(), bitmap_bytes)) return false;
  if (!out.Allocate(width, height, format)) return false;
  if (alpha) {
    if (!out.AllocateAlpha()) return false;
  }

  if (decoder.layout == Layout::kDirect || interlaced) {
    // The whole image at once (libpng runs the interlace passes over it): straight into the bitmap when
    // the rows match, else into a staging copy of the whole image that is split afterwards.
    std::uint8_t* staging = nullptr;
    if (decoder.layout != Layout::kDirect) {
      decoder.staging.reset(new (std::nothrow)
                                std::uint8_t[decoder.row_bytes * static_cast<std::size_t>(height)]);
      if (!decoder.staging) return false;
      decoder.staging_holds_image = true;
      staging = decoder.staging.get();
    }
    decoder.row_pointers.reset(new (std::nothrow) png_bytep[static_cast<std::size_t>(height)]);
    if (!decoder.row_pointers) return false;
    for (int y = 0; y < height; ++y) {
      decoder.row_pointers[y] =
          staging != nullptr ? staging + decoder.row_bytes * static_cast<std::size_t>(y) : out.Row(y);
    }
    png_read_image(png, decoder.row_pointers.get());
    return true;
  }

  // Not interlaced, with alpha: one staging row, split as it comes.
  decoder.staging.reset(new (std::nothrow) std::uint8_t[decoder.row_bytes]);
  if (!decoder.staging) return false;
  for (int y = 0; y < height; ++y) {
    png_read_row(png, decoder.staging.get(), nullptr);
    SplitRow(decoder, decoder.staging.get(), out, y);
  }
  return true;
}

bool Finish(Decoder& decoder, Bitmap& out) {
  if (decoder.staging_holds_image) {
    for (int y = 0; y < out.Height(); ++y) {
      SplitRow(decoder, decoder.staging.get() + decoder.row_bytes * static_cast<std::size_t>(y), out, y);
    }
  }
  if (out.Format() == PixelFormat::ie8p) {
    out.Palette().assign(decoder.palette, decoder.palette + decoder.palette_size);
    if (decoder.palette_has_alpha) {
      for (int y = 0; y < out.Height(); ++y) {
        const std::uint8_t* index = out.Row(y);
        std::uint8_t* alpha = out.AlphaRow(y);
        for (int x = 0; x < out.Width(); ++x) {
          alpha[x] = decoder.palette_alpha[index[x]];
        }
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// A picture of a large image, reduced while the rows are decoded

void ReadFromInput(png_structp png, png_bytep out, size_t length) {
  auto* reader = static_cast<SequentialReader*>(png_get_io_ptr(png));
  if (!reader->Read(out, length)) png_error(png, "unexpected end of data");
}

struct ReducedDecoder {
  explicit ReducedDecoder(ByteInput& input) : reader(input) {}
  ~ReducedDecoder() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
  SequentialReader reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  BoxReducer reducer;
  std::unique_ptr<std::uint8_t[]> row;
};

// Every kind of PNG is turned by libpng into 8-bit blue, green, red, with alpha where the file has any, one
// row at a time. An interlaced file's first pass is an eighth of the image each way, sampled at every
// eighth pixel: a large one is pictured from that pass alone, which is all that is decoded of it. The part
// that libpng may jump out of: no object with a destructor lives in this frame.
ReducedRead DecodeReduced(ReducedDecoder& decoder, int min_width, int min_height, Bitmap& out,
                          ImageSize& full) {
  png_structp png = decoder.png;
  png_infop info = decoder.info;
  if (setjmp(png_jmpbuf(png)) != 0) return ReducedRead::kFailed;

  png_set_read_fn(png, &decoder.reader, &ReadFromInput);
  SetLimits(png);
  png_read_info(png, info);

  png_uint_32 png_width = 0, png_height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &png_width, &png_height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  if (png_width == 0 || png_height == 0 || png_width > Bitmap::kMaxDimension ||
      png_height > Bitmap::kMaxDimension) {
    return ReducedRead::kFailed;
  }
  full = {static_cast<int>(png_width), static_cast<int>(png_height)};
  const bool alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  // The image's rows as they come: the whole image, or the first pass of an interlaced one.
  int width = full.width, height = full.height;
  if (interlace != PNG_INTERLACE_NONE) {
    // Only when the picture needs no more than the first pass has.
    if (ReductionFactor(width, height, min_width, min_height) < 8) return ReducedRead::kUnsupported;
    width = static_cast<int>(PNG_PASS_COLS(png_width, 0));
    height = static_cast<int>(PNG_PASS_ROWS(png_height, 0));
  }

  png_set_expand(png);  // palette to colour, gray to 8 bits, tRNS to alpha
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const std::size_t channels = alpha ? 4 : 3;
  if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8) return ReducedRead::kFailed;
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(full.width) * channels) return ReducedRead::kFailed;

  decoder.row.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(full.width) * channels]);
  if (!decoder.row) return ReducedRead::kFailed;
  if (!decoder.reducer.Start(width, height, ReductionFactor(width, height, min_width, min_height), alpha, out))
    return ReducedRead::kFailed;
  for (int y = 0; y < height; ++y) {
    png_read_row(png, decoder.row.get(), nullptr);
    decoder.reducer.AddRow(decoder.row.get());
  }
  return ReducedRead::kDecoded;
}

}  // namespace

bool ReadPng(ByteSpan data, Bitmap& out) {
  return imaging_bytes::GuardedRead(out, [&] {
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return false;
    Decoder decoder;
    decoder.source.data = data;
    decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
    if (decoder.png == nullptr) return false;
    decoder.info = png_create_info_struct(decoder.png);
    return decoder.info != nullptr && Decode(decoder, out) && Finish(decoder, out);
  });
}

ReducedRead ReadPngReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full) {
  out.Clear();
  full = {};
  ReducedRead read = ReducedRead::kFailed;
  try {
    std::uint8_t signature[8] = {};
    if (input.ReadAt(0, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) return ReducedRead::kFailed;
    ReducedDecoder decoder(input);
    decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
    if (decoder.png == nullptr) return ReducedRead::kFailed;
    decoder.info = png_create_info_struct(decoder.png);
    if (decoder.info == nullptr) return ReducedRead::kFailed;
    read = DecodeReduced(decoder, min_width, min_height, out, full);
  } catch (const std::exception&) {
    read = ReducedRead::kFailed;
  }
  if (read != ReducedRead::kDecoded) out.Clear();
  return read;
}

}  // namespace petlehod
