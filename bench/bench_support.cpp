#include "bench_support.h"

#include <openjpeg.h>
#include <unistd.h>

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kCell = 10;

// ---------------------------------------------------------------------------------------------------------
// The chart

class Random {
 public:
  explicit Random(std::uint64_t start) : state_(start) {}
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int limit) { return static_cast<int>(Next() % static_cast<std::uint64_t>(limit)); }

 private:
  std::uint64_t state_;
};

using Symbol = std::array<std::array<bool, kCell>, kCell>;

// Whether pixel (x, y) of a cell, both 2..8 inside the grid line, belongs to one of ten shapes.
bool OnShape(int shape, int x, int y) {
  const int dx = x - 5, dy = y - 5;
  const int distance_squared = dx * dx + dy * dy;
  switch (shape) {
    case 0:  // cross
      return x == y || x + y == 10;
    case 1:  // dot
      return distance_squared <= 4;
    case 2:  // square
      return x == 2 || x == 8 || y == 2 || y == 8;
    case 3:  // triangle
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
      return distance_squared >= 6 && distance_squared <= 12;
    default:  // T
      return y == 2 || x == 5;
  }
}

// Twenty 10 x 10 symbols (row and column 0 are the grid line): the ten shapes, then ten filled, mirrored
// twins.
std::vector<Symbol> MakeSymbols() {
  std::vector<Symbol> symbols;
  for (int s = 0; s < 20; ++s) {
    Symbol symbol{};
    for (int y = 2; y <= 8; ++y) {
      for (int x = 2; x <= 8; ++x) {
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

// BGR rows, top first, kChartStride bytes each.
Bytes MakeChart() {
  Bytes pixels(kChartStride * kChartHeight);
  DrawChart(pixels.data());
  return pixels;
}

void DrawChart(std::uint8_t* pixels) {
  Random random(1);
  constexpr int kColours = 30;
  std::array<std::array<std::uint8_t, 3>, kColours> palette{};  // r, g, b
  for (auto& colour : palette) {
    for (auto& channel : colour) {
      channel = static_cast<std::uint8_t>(30 + random.Below(220));
    }
  }
  palette[0] = {245, 242, 235};

  // Blobs of colour on the grid of cells.
  constexpr int kCellsX = kChartWidth / kCell, kCellsY = kChartHeight / kCell;
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(kCellsX) * kCellsY, 0);
  for (int blob = 0; blob < 6000; ++blob) {
    const int cx = random.Below(kCellsX), cy = random.Below(kCellsY);
    const int rx = 1 + random.Below(24), ry = 1 + random.Below(24);
    const auto colour = static_cast<std::uint8_t>(random.Below(kColours));
    for (int y = std::max(0, cy - ry); y <= std::min(kCellsY - 1, cy + ry); ++y) {
      for (int x = std::max(0, cx - rx); x <= std::min(kCellsX - 1, cx + rx); ++x) {
        const double u = static_cast<double>(x - cx) / rx, v = static_cast<double>(y - cy) / ry;
        if (u * u + v * v <= 1.0) cells[static_cast<std::size_t>(y) * kCellsX + x] = colour;
      }
    }
  }
  const std::vector<Symbol> symbols = MakeSymbols();
  std::array<int, kColours> symbol_of{};
  std::array<std::uint8_t, kColours> ink{};  // black symbols on light colours, white on dark
  for (int c = 0; c < kColours; ++c) {
    symbol_of[c] = random.Below(static_cast<int>(symbols.size()));
    const int luma = (palette[c][0] * 299 + palette[c][1] * 587 + palette[c][2] * 114) / 1000;
    ink[c] = luma > 110 ? 0 : 255;
  }
  std::vector<bool> has_symbol(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    has_symbol[i] = cells[i] != 0 && random.Below(10) != 0;
  }

  for (int y = 0; y < kChartHeight; ++y) {
    std::uint8_t* row = pixels + kChartStride * y;
    for (int x = 0; x < kChartWidth; ++x) {
      const std::size_t cell = static_cast<std::size_t>(y / kCell) * kCellsX + x / kCell;
      const int colour = cells[cell];
      std::uint8_t b = palette[colour][2], g = palette[colour][1], r = palette[colour][0];
      if (has_symbol[cell] && symbols[symbol_of[colour]][y % kCell][x % kCell]) b = g = r = ink[colour];
      if (y % kCell == 0 || x % kCell == 0) b = g = r = 150;
      if (y % (10 * kCell) <= 1 || x % (10 * kCell) <= 1) b = g = r = 40;
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

Bytes MakePhoto() {
  Random random(2);
  const auto uniform = [&random] { return static_cast<double>(random.Next() >> 11) * 0x1.0p-53; };
  // Two fields per channel: a few broad patches (0 … 255) and many smaller ones (−30 … 30).
  struct Field {
    int columns, rows;
    std::vector<float> values;
  };
  std::array<std::array<Field, 2>, 3> fields;
  for (auto& channel : fields) {
    channel[0] = {8, 6, {}};
    channel[1] = {160, 120, {}};
    for (Field& f : channel) {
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
    for (int step = 0; step < 60; ++step) {
      const double mid = (lo + hi) / 2;
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < u ? lo : hi) = mid;
    }
    quantiles[i] = static_cast<float>(6.0 * (lo + hi) / 2);
  }
  const auto sample = [](const Field& f, double fx, double fy) {
    const double x = fx * (f.columns - 1), y = fy * (f.rows - 1);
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
      const double ramp = fx * 40 - 20;
      for (int c = 0; c < 3; ++c) {
        if (bits_left == 0) {
          bits = random.Next();
          bits_left = 4;
        }
        const float noise = quantiles[bits & 0xFFFF];
        bits >>= 16;
        --bits_left;
        const double v = sample(fields[c][0], fx, fy) + sample(fields[c][1], fx, fy) + ramp + noise;
        row[3 * x + 2 - c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return pixels;
}

// ---------------------------------------------------------------------------------------------------------
// Encoding, once

Bytes EncodeJpeg(const Bytes& bgr) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = kChartWidth;
  info.image_height = kChartHeight;
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);  // YCbCr 4:2:0
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(bgr.data() + kChartStride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);
  return bytes;
}

namespace {

struct Sink {
  Bytes bytes;
  std::size_t position = 0;
};

OPJ_SIZE_T SinkWrite(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->bytes.size() < sink->position + size) sink->bytes.resize(sink->position + size);
  std::memcpy(sink->bytes.data() + sink->position, buffer, size);
  sink->position += size;
  return size;
}
OPJ_OFF_T SinkSkip(OPJ_OFF_T count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->position += static_cast<std::size_t>(count);
  if (sink->bytes.size() < sink->position) sink->bytes.resize(sink->position);
  return count;
}
OPJ_BOOL SinkSeek(OPJ_OFF_T offset, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->position = static_cast<std::size_t>(offset);
  if (sink->bytes.size() < sink->position) sink->bytes.resize(sink->position);
  return OPJ_TRUE;
}
}  // namespace

void QuietOpenJpeg(const char*, void*) {}

// Lossless JP2 with the encoder's defaults, as opj_compress writes it without options.
Bytes EncodeJp2(const Bytes& bgr) {
  opj_image_cmptparm_t parameters[3];
  std::memset(parameters, 0, sizeof parameters);
  for (opj_image_cmptparm_t& p : parameters) {
    p.dx = p.dy = 1;
    p.w = kChartWidth;
    p.h = kChartHeight;
    p.prec = 8;
  }
  opj_image_t* image = opj_image_create(3, parameters, OPJ_CLRSPC_SRGB);
  image->x1 = kChartWidth;
  image->y1 = kChartHeight;
  for (int c = 0; c < 3; ++c) {
    OPJ_INT32* plane = image->comps[c].data;
    for (int y = 0; y < kChartHeight; ++y) {
      const std::uint8_t* row = bgr.data() + kChartStride * y;
      for (int x = 0; x < kChartWidth; ++x) {
        plane[static_cast<std::size_t>(y) * kChartWidth + x] = row[3 * x + 2 - c];
      }
    }
  }
  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.tcp_numlayers = 1;
  settings.tcp_rates[0] = 0;
  settings.cp_disto_alloc = 1;
  settings.tcp_mct = 1;  // what opj_compress chooses for three components
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_set_info_handler(codec, &QuietOpenJpeg, nullptr);
  opj_set_warning_handler(codec, &QuietOpenJpeg, nullptr);
  opj_set_error_handler(codec, &QuietOpenJpeg, nullptr);
  Sink sink;
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, &SinkWrite);
  opj_stream_set_skip_function(stream, &SinkSkip);
  opj_stream_set_seek_function(stream, &SinkSeek);
  bool ok = opj_setup_encoder(codec, &settings, image);
  if (ok) opj_codec_set_threads(codec, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  ok = ok && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
       opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) {
    std::fprintf(stderr, "JPEG 2000 encoding failed\n");
    std::exit(1);
  }
  return sink.bytes;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Configure(benchmark::internal::Benchmark* benchmark, int iterations, int repetitions) {
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)->Repetitions(repetitions);
}

// Colours only on a terminal, so that a log stays readable.
RatioReporter::RatioReporter()
    : ConsoleReporter(::isatty(::fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
}

void RatioReporter::PrintRatio(const std::string& ours, const std::string& reference, double target) const {
  const auto a = medians_.find(ours), b = medians_.find(reference);
  if (a == medians_.end() || b == medians_.end()) return;
  const double ratio = a->second / b->second;
  std::printf("%-20s / %-20s = %.3f", ours.c_str(), reference.c_str(), ratio);
  if (target > 0) std::printf(" (target <= %.2f) %s", target, ratio <= target ? "met" : "MISSED");
  std::printf("\n");
}
