// Images the tests and the benchmarks make for themselves: a chart like a scanned cross-stitch scheme and a
// photo of its size, files written with the formats' own encoders (JPEG, JPEG 2000), Windows bitmaps
// written byte by byte, and the little helpers that write bytes of a file.
#pragma once

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <openjpeg.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace petlehod {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------------------
// Writing bytes

void Put8(Bytes& b, int v);
void Put16(Bytes& b, int v);  // little-endian, as all the Put functions but the *Be ones
void Put32(Bytes& b, std::uint32_t v);
void Put16Be(Bytes& b, int v);
void Put32Be(Bytes& b, std::uint32_t v);
void PutText(Bytes& b, const std::string& text);

// ---------------------------------------------------------------------------------------------------------
// The chart and the photo

// The chart: 8000 x 6000 pixels of 10-pixel cells with 1-pixel grid lines, a 2-pixel dark line every 10
// cells, about 30 colours in blobs and a small symbol in most coloured cells, like a scanned cross-stitch
// scheme. Deterministic.
constexpr int kChartWidth = 8000;
constexpr int kChartHeight = 6000;
constexpr std::size_t kChartStride = kChartWidth * 3;  // already a multiple of 4

// BGR rows, top first, kChartStride bytes each.
Bytes MakeChart();
// The same into kChartHeight rows of kChartStride bytes at `pixels` (a Bitmap's rows, for one).
void DrawChart(std::uint8_t* pixels);
// A photo of the chart's size: smooth gradients (coarse random colour fields, interpolated, and an overall
// horizontal ramp) with Gaussian noise of sigma 6 on every channel, as a camera's sensor adds it. Nearly
// incompressible. BGR rows like MakeChart's. Deterministic.
Bytes MakePhoto();

// ---------------------------------------------------------------------------------------------------------
// JPEG

struct JpegInput {
  J_COLOR_SPACE input_space = JCS_RGB;
  int components = 3;
  J_COLOR_SPACE file_space = JCS_YCbCr;
  bool adobe_marker = true;  // only matters for CMYK: libjpeg writes the Adobe segment for it by default
  bool progressive = false;
  int quality = 95;
};

// A JPEG file of width x height pixels; row(y, samples) fills image row y's width * components samples.
Bytes EncodeJpegRows(const JpegInput& input, int width, int height,
                     const std::function<void(int y, std::uint8_t* samples)>& row);
// The same with pixel(x, y, samples) filling one pixel's samples.
Bytes EncodeJpeg(const JpegInput& input, int width, int height,
                 const std::function<void(int x, int y, std::uint8_t* samples)>& pixel);
// The chart's (or the photo's) BGR rows as a scanner or camera writes them: quality 90, 4:2:0.
Bytes EncodeChartJpeg(const Bytes& bgr);

// ---------------------------------------------------------------------------------------------------------
// JPEG 2000

struct J2kComponent {
  int precision = 8;
  bool is_signed = false;
  int dx = 1, dy = 1;
  bool alpha = false;
};

struct J2kSettings {
  int resolutions = 2;            // wavelet resolutions: few for small images (the encoder's default is 6)
  bool colour_transform = false;  // the reversible colour transform of three components
  bool all_cores = false;         // encode on every core
};

// A lossless JPEG 2000 file (a JP2 file or a bare code stream); sample(c, x, y) gives component c at its
// own (possibly subsampled) position. The image's grid may start at origin, origin instead of 0, 0. Empty
// when the encoder fails.
Bytes EncodeJpeg2000(OPJ_CODEC_FORMAT codec_format, OPJ_COLOR_SPACE colour_space, int width, int height,
                     const std::vector<J2kComponent>& components,
                     const std::function<int(int c, int x, int y)>& sample, int origin = 0,
                     const J2kSettings& settings = {});
// The chart's (or the photo's) BGR rows as lossless JP2 with the encoder's defaults, as opj_compress writes
// it without options (reversible 5/3 wavelet, 6 resolutions, one tile). Empty when the encoder fails.
Bytes EncodeChartJp2(const Bytes& bgr);

// ---------------------------------------------------------------------------------------------------------
// Windows bitmaps

struct BmpFile {
  bool file_header = true;
  int header_size = 40;  // 12, 16, 40, 52, 56, 64, 108 or 124
  int width = 5;         // odd: rows of every depth need padding
  int height = 3;        // negative: top-down
  int bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks;    // after a 40-byte header, or inside a larger one
  std::vector<std::uint32_t> palette;  // 0xRRGGBB
  std::uint32_t colors_used = 0;
  std::optional<std::uint32_t> pixel_offset;  // default: where the pixels are
  std::uint32_t size_image = 0;
};

// The headers, the palette and then `pixels` as they are.
Bytes MakeBmp(const BmpFile& f, const Bytes& pixels);

// Uncompressed rows, padded to 32 bits, in the order the file stores them. raw(x, y) is the stored pixel
// value (index, 16-bit word, 0xRRGGBB or 0xAARRGGBB) of image row y (0 = top).
Bytes PackBmpRows(int width, int height, int bits, const std::function<std::uint32_t(int x, int y)>& raw);

}  // namespace petlehod
