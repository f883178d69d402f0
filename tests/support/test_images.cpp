/*
 * Builds the test and benchmark inputs: a chart of coloured 10-pixel cells with symbols and grid
 * lines, a noisy photo of the same size, JPEG and JPEG 2000 files encoded in memory, and Windows
 * bitmaps assembled byte by byte. The chart and the photo each draw from their own fixed-seed
 * splitmix64 generator, so each is identical on every run. Both are BGR rows, top row first, which
 * EncodeChartJpeg and EncodeChartJp2 read directly. The encoders ask a callback for each row,
 * pixel or sample, so callers choose the layout. MakeBmp puts headers and a palette in front of
 * pixel bytes, which PackBmpRows can produce.
 */
#include "support/test_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace petlehod {

// ---------------------------------------------------------------------------------------------------------
// Writing bytes

void Put8(Bytes& b, int v) {
  // The cast keeps only the low 8 bits, so 0x1234 writes 0x34.
  b.push_back(static_cast<std::uint8_t>(v));
}
void Put16(Bytes& b, int v) {
  // Little-endian: 0x1234 writes 34 12, and bits above 16 are dropped by Put8's cast.
  Put8(b, v);
  Put8(b, v >> 8);
}
void Put32(Bytes& b, std::uint32_t v) {
  // Low half first, so 0x11223344 writes 44 33 22 11.
  Put16(b, static_cast<int>(v & 0xFFFF));
  Put16(b, static_cast<int>(v >> 16));
}
void Put16Be(Bytes& b, int v) {
  Put8(b, v >> 8);
  Put8(b, v);
}
void Put32Be(Bytes& b, std::uint32_t v) {
  // Big-endian: 0x11223344 writes 11 22 33 44.
  Put16Be(b, static_cast<int>(v >> 16));
  Put16Be(b, static_cast<int>(v & 0xFFFF));
}
void PutText(Bytes& b, const std::string& text) {
  // The text's bytes only, with no terminator or length prefix.
  b.insert(b.end(), text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------------------------
// The chart and the photo

namespace {

// Pixels per cell side; a cell's row 0 and column 0 are where the grid line is drawn.
constexpr int kCell = 10;

// ---------------------------------------------------------------------------------------------------------
// The chart

class Random {
 public:
  explicit Random(std::uint64_t start) : state_(start) {}
  // The state advances by a fixed odd constant and the output is mixed from it, so a given start
  // always yields the same sequence.
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in 0 … limit − 1; limit must be positive, since it is the divisor.
  int Below(int limit) { return static_cast<int>(Next() % static_cast<std::uint64_t>(limit)); }

 private:
  std::uint64_t state_;
};

using Symbol = std::array<std::array<bool, kCell>, kCell>;

// Whether pixel (x, y) of a cell, both 2..8 inside the grid line, belongs to one of ten shapes.
bool OnShape(int shape, int x, int y) {
  // Offsets from the cell centre (5, 5).
  const int dx = x - 5, dy = y - 5;
  const int distance_squared = dx * dx + dy * dy;
  switch (shape) {
    case 0:  // cross
      // Both diagonals through the centre within 2 … 8.
      return x == y || x + y == 10;
    case 1:  // dot
      // A disc of radius 2: (7, 5) has distance squared 4 and is inside, (7, 6) has 5 and is not.
      return distance_squared <= 4;
    case 2:  // square
      return x == 2 || x == 8 || y == 2 || y == 8;
    case 3:  // triangle
      // Integer division widens the sides by one pixel every two rows: apex x = 5 at y = 2, sides
      // x = 2 and 8 at y = 8, closed by the base row.
      return y == 8 || std::abs(dx) == (y - 1) / 2;
    case 4:  // plus
      return x == 5 || y == 5;
    case 5:  // slash
      return x + y == 10;
    case 6:  // block
      return std::abs(dx) <= 1 && std::abs(dy) <= 1;
    case 7:  // diamond
      return std::abs(dx) + std::abs(dy) == 3;
    case 8:  // ring
      // The squared distances 6 … 12 give a ring roughly 2.5 to 3.5 pixels from the centre.
      return distance_squared >= 6 && distance_squared <= 12;
    default:  // T
      // Catches shape 9 and any other number.
      return y == 2 || x == 5;
  }
}

// Twenty 10 x 10 symbols (row and column 0 are the grid line): the ten shapes, then ten filled, mirrored
// twins.
std::vector<Symbol> MakeSymbols() {
  std::vector<Symbol> symbols;
  for (int s = 0; s < 20; ++s) {
    Symbol symbol{};
    // Only pixels 2 … 8 are set, so the grid line and a blank margin stay clear.
    for (int y = 2; y <= 8; ++y) {
      for (int x = 2; x <= 8; ++x) {
        // s % 10 makes symbols 10 … 19 start from the same ten shapes as 0 … 9.
        symbol[y][x] = OnShape(s % 10, x, y);
      }
    }
    if (s >= 10) {
      for (auto& row : symbol) {
        for (int x = 0; x < kCell / 2; ++x) {
          row[x] = row[kCell - x] = row[x] || row[kCell - x];
        }
      }
    }
    symbols.push_back(symbol);
  }
  return symbols;
}

}  // namespace

Bytes MakeChart() {
  // 24000 × 6000 bytes, about 144 MB.
  Bytes pixels(kChartStride * kChartHeight);
  DrawChart(pixels.data());
  return pixels;
}

void DrawChart(std::uint8_t* pixels) {
  // Fixed seed; every later draw depends on the order of the draws below, so reordering them
  // changes the whole chart.
  Random random(1);
  constexpr int kColours = 30;
  std::array<std::array<std::uint8_t, 3>, kColours> palette{};  // r, g, b
  for (auto& colour : palette) {
    for (auto& channel : colour) {
      // Channels in 30 … 249.
      channel = static_cast<std::uint8_t>(30 + random.Below(220));
    }
  }
  // Colour 0 is set to a fixed light background: cells that no blob covers keep it, and blobs may
  // also paint it.
  palette[0] = {245, 242, 235};

  // Blobs of colour on the grid of cells.
  constexpr int kCellsX = kChartWidth / kCell, kCellsY = kChartHeight / kCell;
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(kCellsX) * kCellsY, 0);
  // 6000 elliptical blobs with radii of 1 … 24 cells; later blobs overwrite earlier ones.
  for (int blob = 0; blob < 6000; ++blob) {
    const int cx = random.Below(kCellsX), cy = random.Below(kCellsY);
    const int rx = 1 + random.Below(24), ry = 1 + random.Below(24);
    const auto colour = static_cast<std::uint8_t>(random.Below(kColours));
    for (int y = std::max(0, cy - ry); y <= std::min(kCellsY - 1, cy + ry); ++y) {
      for (int x = std::max(0, cx - rx); x <= std::min(kCellsX - 1, cx + rx); ++x) {
        const double u = static_cast<double>(x - cx) / rx, v = static_cast<double>(y - cy) / ry;
        // Ellipse test in cell units: with rx = 2, ry = 1, cell (cx + 2, cy) has u = 1 and is
        // painted, while (cx + 2, cy + 1) sums to 2 and is not.
        if (u * u + v * v <= 1.0) cells[static_cast<std::size_t>(y) * kCellsX + x] = colour;
      }
    }
  }
  const std::vector<Symbol> symbols = MakeSymbols();
  std::array<int, kColours> symbol_of{};
  std::array<std::uint8_t, kColours> ink{};  // black symbols on light colours, white on dark
  for (int c = 0; c < kColours; ++c) {
    // Each colour gets one of the 20 symbols, chosen independently, so two colours can share a
    // symbol.
    symbol_of[c] = random.Below(static_cast<int>(symbols.size()));
    // Weighted luma; the background 245, 242, 235 gives (73255 + 142054 + 26790) / 1000 = 242,
    // which is above 110, so it takes black ink.
    const int luma = (palette[c][0] * 299 + palette[c][1] * 587 + palette[c][2] * 114) / 1000;
    ink[c] = luma > 110 ? 0 : 255;
  }
  std::vector<bool> has_symbol(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Colour-0 cells never carry a symbol; the other cells do unless the draw is 0, about 9 in 10.
    has_symbol[i] = cells[i] != 0 && random.Below(10) != 0;
  }

  for (int y = 0; y < kChartHeight; ++y) {
    std::uint8_t* row = pixels + kChartStride * y;
    for (int x = 0; x < kChartWidth; ++x) {
      // Pixel (1234, 567) lies in cell column 123, row 56, at index 56 × 800 + 123.
      const std::size_t cell = static_cast<std::size_t>(y / kCell) * kCellsX + x / kCell;
      const int colour = cells[cell];
      std::uint8_t b = palette[colour][2], g = palette[colour][1], r = palette[colour][0];
      // Later steps override earlier ones: fill, then symbol, then the 150 grey line, then the 40
      // dark line.
      if (has_symbol[cell] && symbols[symbol_of[colour]][y % kCell][x % kCell]) b = g = r = ink[colour];
      if (y % kCell == 0 || x % kCell == 0) b = g = r = 150;
      if (y % (10 * kCell) <= 1 || x % (10 * kCell) <= 1) b = g = r = 40;
      // Bytes are stored blue, green, red.
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

Bytes MakePhoto() {
  // A different fixed seed from the chart.
  Random random(2);
  // The top 53 bits scaled by 2^−53 give a double in [0, 1).
  const auto uniform = [&random] { return static_cast<double>(random.Next() >> 11) * 0x1.0p-53; };
  // Two fields per channel: a few broad patches (0 … 255) and many smaller ones (−30 … 30).
  struct Field {
    int columns, rows;
    std::vector<float> values;
  };
  std::array<std::array<Field, 2>, 3> fields;
  for (auto& channel : fields) {
    // An 8 × 6 grid of broad values and a 160 × 120 grid of fine offsets, each spread over the
    // whole image.
    channel[0] = {8, 6, {}};
    channel[1] = {160, 120, {}};
    for (Field& f : channel) {
      // The broad field is recognised by its address as the channel's first entry.
      const bool broad = &f == &channel[0];
      for (int i = 0; i < f.columns * f.rows; ++i)
        f.values.push_back(static_cast<float>(broad ? uniform() * 255 : uniform() * 60 - 30));
    }
  }
  // Gaussian noise from a table of the normal distribution's quantiles, picked by 16 random bits.
  std::vector<float> quantiles(1 << 16);
  for (std::size_t i = 0; i < quantiles.size(); ++i) {
    // The quantile found by bisection of the normal distribution function.
    const double u = (static_cast<double>(i) + 0.5) / static_cast<double>(quantiles.size());
    double lo = -8, hi = 8;
    // 60 halvings of [−8, 8] leave an interval far narrower than double precision can resolve near
    // these values.
    for (int step = 0; step < 60; ++step) {
      const double mid = (lo + hi) / 2;
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < u ? lo : hi) = mid;
    }
    // Scaling by 6 turns the standard normal into noise of sigma 6.
    quantiles[i] = static_cast<float>(6.0 * (lo + hi) / 2);
  }
  const auto sample = [](const Field& f, double fx, double fy) {
    const double x = fx * (f.columns - 1), y = fy * (f.rows - 1);
    // Clamping keeps x0 + 1 in range: with 8 columns and fx = 1, x = 7, x0 = 6 and ax = 1, so the
    // last column is used at full weight.
    const int x0 = std::min(static_cast<int>(x), f.columns - 2),
              y0 = std::min(static_cast<int>(y), f.rows - 2);
    const double ax = x - x0, ay = y - y0;
    const float* v = f.values.data();
    const auto at = [&](int cx, int cy) { return static_cast<double>(v[cy * f.columns + cx]); };
    return (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
           (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
  };
  Bytes pixels(kChartStride * kChartHeight);
  std::uint64_t bits = 0;
  int bits_left = 0;
  for (int y = 0; y < kChartHeight; ++y) {
    std::uint8_t* row = pixels.data() + kChartStride * y;
    const double fy = static_cast<double>(y) / (kChartHeight - 1);
    for (int x = 0; x < kChartWidth; ++x) {
      const double fx = static_cast<double>(x) / (kChartWidth - 1);
      // A horizontal ramp from −20 at the left edge to +20 at the right.
      const double ramp = fx * 40 - 20;
      for (int c = 0; c < 3; ++c) {
        // Each 64-bit draw supplies four 16-bit table indices, one per channel sample; the
        // leftover bits carry over to the next pixel and row.
        if (bits_left == 0) {
          bits = random.Next();
          bits_left = 4;
        }
        const float noise = quantiles[bits & 0xFFFF];
        bits >>= 16;
        --bits_left;
        const double v = sample(fields[c][0], fx, fy) + sample(fields[c][1], fx, fy) + ramp + noise;
        // Channel 0 (red) goes to byte 2, keeping BGR order; the value is rounded, then clamped to
        // 0 … 255.
        row[3 * x + 2 - c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return pixels;
}

// ---------------------------------------------------------------------------------------------------------
// JPEG

Bytes EncodeJpegRows(const JpegInput& input, int width, int height,
                     const std::function<void(int y, std::uint8_t* samples)>& row) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The standard error manager's default response to a fatal error is to print a message and exit
  // the process.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows the output buffer and sets buffer and size when compression
  // finishes; the buffer is released with free below.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = input.components;
  // jpeg_set_defaults reads in_color_space, so it must be set first.
  info.in_color_space = input.input_space;
  jpeg_set_defaults(&info);
  // Called after the defaults so it overrides the stored colour space; it also decides whether the
  // Adobe marker is written, which the next line may turn off.
  jpeg_set_colorspace(&info, input.file_space);
  if (!input.adobe_marker) info.write_Adobe_marker = FALSE;
  // TRUE limits the quantisation tables to baseline values of at most 255.
  jpeg_set_quality(&info, input.quality, TRUE);
  if (input.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  Bytes samples(static_cast<std::size_t>(width) * input.components);
  while (info.next_scanline < info.image_height) {
    // Rows are requested in order through next_scanline, and one samples buffer is reused for each
    // of them.
    row(static_cast<int>(info.next_scanline), samples.data());
    JSAMPROW rows[] = {samples.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // The bytes are copied out before the library's buffer is freed.
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);
  return bytes;
}

Bytes EncodeJpeg(const JpegInput& input, int width, int height,
                 const std::function<void(int x, int y, std::uint8_t* samples)>& pixel) {
  // Pixel x's samples start at x × components within the row.
  return EncodeJpegRows(input, width, height, [&](int y, std::uint8_t* samples) {
    for (int x = 0; x < width; ++x)
      pixel(x, y, samples + static_cast<std::ptrdiff_t>(x) * input.components);
  });
}

Bytes EncodeChartJpeg(const Bytes& bgr) {
  // JCS_EXT_BGR takes the BGR rows as they are; with the default YCbCr file space, the defaults
  // subsample chroma 2 × 2, giving 4:2:0.
  return EncodeJpegRows({.input_space = JCS_EXT_BGR, .quality = 90}, kChartWidth, kChartHeight,
                        [&](int y, std::uint8_t* samples) {
                          // A stride is exactly width × 3, the size of samples.
                          std::memcpy(samples, bgr.data() + kChartStride * y, kChartStride);
                        });
}

// ---------------------------------------------------------------------------------------------------------
// JPEG 2000

namespace {

struct Sink {
  Bytes bytes;
  std::size_t position = 0;
};

OPJ_SIZE_T SinkWrite(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // Grows the buffer to fit; a write after a backward seek overwrites existing bytes.
  if (sink->bytes.size() < sink->position + size) sink->bytes.resize(sink->position + size);
  std::memcpy(sink->bytes.data() + sink->position, buffer, size);
  sink->position += size;
  return size;
}
// Moves forward; any new bytes are zero.
OPJ_OFF_T SinkSkip(OPJ_OFF_T count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->position += static_cast<std::size_t>(count);
  if (sink->bytes.size() < sink->position) sink->bytes.resize(sink->position);
  return count;
}
// An absolute position; seeking past the end extends the buffer with zeros.
OPJ_BOOL SinkSeek(OPJ_OFF_T offset, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->position = static_cast<std::size_t>(offset);
  if (sink->bytes.size() < sink->position) sink->bytes.resize(sink->position);
  return OPJ_TRUE;
}
// Discards the library's messages.
void Quiet(const char*, void*) {}

}  // namespace

Bytes EncodeJpeg2000(OPJ_CODEC_FORMAT codec_format, OPJ_COLOR_SPACE colour_space, int width, int height,
                     const std::vector<J2kComponent>& components,
                     const std::function<int(int c, int x, int y)>& sample, int origin,
                     const J2kSettings& settings) {
  std::vector<opj_image_cmptparm_t> parameters(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    opj_image_cmptparm_t& p = parameters[i];
    std::memset(&p, 0, sizeof p);
    p.dx = static_cast<OPJ_UINT32>(components[i].dx);
    p.dy = static_cast<OPJ_UINT32>(components[i].dy);
    // Rounds up for non-negative a: with origin 1, width 4 and dx 2, x0 = 1 and w = 3 − 1 = 2.
    const auto ceil_div = [](int a, int b) { return static_cast<OPJ_UINT32>((a + b - 1) / b); };
    p.x0 = ceil_div(origin, components[i].dx);
    p.y0 = ceil_div(origin, components[i].dy);
    p.w = ceil_div(origin + width, components[i].dx) - p.x0;
    p.h = ceil_div(origin + height, components[i].dy) - p.y0;
    p.prec = static_cast<OPJ_UINT32>(components[i].precision);
    p.sgnd = components[i].is_signed ? 1 : 0;
  }
  opj_image_t* image =
      opj_image_create(static_cast<OPJ_UINT32>(components.size()), parameters.data(), colour_space);
  // The image area on the reference grid is origin … origin + width by origin … origin + height.
  image->x0 = image->y0 = static_cast<OPJ_UINT32>(origin);
  image->x1 = static_cast<OPJ_UINT32>(origin + width);
  image->y1 = static_cast<OPJ_UINT32>(origin + height);
  for (std::size_t i = 0; i < components.size(); ++i) {
    opj_image_comp_t& comp = image->comps[i];
    comp.alpha = components[i].alpha ? 1 : 0;
    for (OPJ_UINT32 y = 0; y < comp.h; ++y) {
      for (OPJ_UINT32 x = 0; x < comp.w; ++x) {
        // sample receives coordinates local to the component, 0 … w − 1, not reference-grid
        // positions.
        comp.data[y * comp.w + x] = sample(static_cast<int>(i), static_cast<int>(x), static_cast<int>(y));
      }
    }
  }
  opj_cparameters_t parameters_of_coding;
  opj_set_default_encoder_parameters(&parameters_of_coding);
  parameters_of_coding.tcp_numlayers = 1;
  // A single layer with rate 0 means no rate target, so nothing is discarded.
  parameters_of_coding.tcp_rates[0] = 0;  // lossless
  parameters_of_coding.cp_disto_alloc = 1;
  parameters_of_coding.numresolution = settings.resolutions;
  // The reversible colour transform applies across the first three components.
  parameters_of_coding.tcp_mct = settings.colour_transform ? 1 : 0;
  opj_codec_t* codec = opj_create_compress(codec_format);
  opj_set_info_handler(codec, &Quiet, nullptr);
  opj_set_warning_handler(codec, &Quiet, nullptr);
  opj_set_error_handler(codec, &Quiet, nullptr);
  Sink sink;
  // OPJ_FALSE makes this an output stream.
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, &SinkWrite);
  opj_stream_set_skip_function(stream, &SinkSkip);
  opj_stream_set_seek_function(stream, &SinkSeek);
  // Threads are set only after a successful setup.
  bool ok = opj_setup_encoder(codec, &parameters_of_coding, image);
  if (ok && settings.all_cores) {
    opj_codec_set_threads(codec, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  }
  // Short-circuit: the first failure skips the remaining calls, and the cleanup below runs either
  // way.
  ok = ok && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
       opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  // Any failure returns empty, discarding partial output.
  return ok ? sink.bytes : Bytes();
}

Bytes EncodeChartJp2(const Bytes& bgr) {
  return EncodeJpeg2000(
      OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, kChartWidth, kChartHeight, std::vector<J2kComponent>(3),
      [&](int c, int x, int y) { return bgr[kChartStride * y + 3 * x + 2 - c]; }, 0,
      {.resolutions = 6, .colour_transform = true, .all_cores = true});
}

// ---------------------------------------------------------------------------------------------------------
// Windows bitmaps

Bytes MakeBmp(const BmpFile& f, const Bytes& pixels) {
  Bytes info;
  Put32(info, static_cast<std::uint32_t>(f.header_size));
  // The 12-byte core header has 16-bit width and height.
  if (f.header_size == 12) {
    Put16(info, static_cast<std::uint32_t>(f.width));
    Put16(info, static_cast<std::uint32_t>(f.height));
    Put16(info, 1);
    Put16(info, static_cast<std::uint32_t>(f.bits));
  } else {
    Put32(info, static_cast<std::uint32_t>(f.width));
    Put32(info, static_cast<std::uint32_t>(f.height));
    Put16(info, 1);
    Put16(info, static_cast<std::uint32_t>(f.bits));
    if (f.header_size >= 40) {
      Put32(info, f.compression);
      Put32(info, f.size_image);
      // 2835 pixels per metre.
      Put32(info, 2835);  // 72 dpi
      Put32(info, 2835);
      Put32(info, f.colors_used);
      Put32(info, 0);
    }
    if (f.header_size > 40) {
      for (std::size_t i = 0; i < 4; ++i) {
        // Four masks (red, green, blue, alpha) follow the first 40 bytes; masks not given are
        // written as 0.
        Put32(info, i < f.masks.size() ? f.masks[i] : 0);
      }
    }
    // Cuts the header to its declared size or pads it with zeros: 52 keeps three of the masks,
    // while 108 and 124 end in zeros.
    info.resize(static_cast<std::size_t>(f.header_size), 0);
  }
  // A 40-byte header takes the masks after it, as many as given.
  if (f.header_size == 40) {
    for (const std::uint32_t mask : f.masks) {
      Put32(info, mask);
    }
  }
  for (const std::uint32_t colour : f.palette) {
    info.push_back(static_cast<std::uint8_t>(colour));
    info.push_back(static_cast<std::uint8_t>(colour >> 8));
    info.push_back(static_cast<std::uint8_t>(colour >> 16));
    // Palette entries are blue, green, red, with a zero fourth byte except after the 12-byte
    // header.
    if (f.header_size != 12) info.push_back(0);
  }
  Bytes file;
  if (f.file_header) {
    file = {'B', 'M'};
    // The file size counts the 14-byte file header, the info block and the pixels.
    Put32(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
    Put32(file, 0);
    // pixel_offset, when given, replaces the true pixel offset.
    Put32(file, f.pixel_offset.value_or(static_cast<std::uint32_t>(14 + info.size())));
  }
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// Uncompressed rows, padded to 32 bits, in the order the file stores them. raw(x, y) is the stored pixel
// value (index, 16-bit word, 0xRRGGBB or 0xAARRGGBB) of image row y (0 = top).
Bytes PackBmpRows(int width, int height, int bits, const std::function<std::uint32_t(int x, int y)>& raw) {
  const int rows = std::abs(height);
  // Rows are rounded up to whole 32-bit words: width 5 at 24 bits is 120 bits, giving 16 bytes,
  // and at 1 bit it gives 4.
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  Bytes bytes(stride * rows, 0);
  for (int i = 0; i < rows; ++i) {
    // A positive height stores the bottom row first.
    const int y = height < 0 ? i : rows - 1 - i;
    std::uint8_t* row = bytes.data() + stride * i;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t value = raw(x, y);
      if (bits < 8) {
        // Sub-byte pixels fill from the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0. OR
        // works because the rows start zeroed.
        row[x * bits / 8] |= static_cast<std::uint8_t>(value << (8 - bits - x * bits % 8));
      } else {
        for (int b = 0; b < bits / 8; ++b) {
          // Whole-byte pixels are written least significant byte first, so 24-bit 0xRRGGBB is
          // stored as blue, green, red.
          row[x * bits / 8 + b] = static_cast<std::uint8_t>(value >> (8 * b));
        }
      }
    }
  }
  return bytes;
}

}  // namespace petlehod
