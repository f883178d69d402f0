// Charts made in memory with a known grid, for the grid finder's test and its benchmark: drawn at any
// (fractional) pitch, with or without grid lines, thick lines every 5 or 10 cells, colour fills and
// symbols, margins with a title bar and a legend, and what a scan does to them (blur, uneven light,
// sensor noise, a JPEG round trip); and images that hold no grid: photo-like ones and pure noise.
// Everything follows from the variant number.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/grid_finder.h"

namespace petlehod {

// The grid an image was drawn with, in the grid finder's coordinates (pixel x covers [x, x + 1)).
struct ChartTruth {
  bool has_grid = false;
  double pitch_x = 0;
  double pitch_y = 0;
  double left = 0;  // the outer grid lines
  double top = 0;
  int columns = 0;
  int rows = 0;
  double Right() const { return left + columns * pitch_x; }
  double Bottom() const { return top + rows * pitch_y; }
};

struct ChartStyle {
  double pitch_x = 12;
  double pitch_y = 12;
  int columns = 30;
  int rows = 24;
  bool lines = true;         // grid lines between the cells
  int thick_every = 10;      // a thick line every so many cells; 0: none
  bool fills = true;         // cells filled with colours
  bool symbols = true;       // a symbol in the cells
  bool surroundings = true;  // margins, a title bar and a legend; without them the chart fills the image
  double blur = 0;           // Gaussian sigma, pixels
  double gradient = 0;       // uneven illumination: the darkest corner loses this share of the light
  double noise = 0;          // sensor noise sigma, levels
  int jpeg_quality = 0;      // JPEG round trip at this quality; 0: none
  PixelFormat format = PixelFormat::ie24RGB;
};

struct CorpusImage {
  Bitmap image;
  ChartTruth truth;
  std::string description;
};

// A style drawn at random from the ranges charts come in: pitch 6 … 48 (mostly fractional), lines or not,
// scanned or not, mostly with surroundings.
ChartStyle RandomChartStyle(std::uint64_t variant);
CorpusImage MakeChart(const ChartStyle& style, std::uint64_t variant);
// Smooth colour fields, a ramp, soft-edged blobs and sensor noise; a JPEG round trip when quality > 0.
CorpusImage MakePhoto(int width, int height, std::uint64_t variant, int jpeg_quality = 0);
// Every channel of every pixel uniformly random.
CorpusImage MakeNoise(int width, int height, std::uint64_t variant);

std::string Describe(const ChartStyle& style);

// Empty when `grid` is the truth's: no grid where there is none; otherwise the pitch within 0.2 %, the
// lines within half a pixel of their place and the same cells. Else what differs.
std::string GridMismatch(const ChartGrid& grid, const ChartTruth& truth);

}  // namespace petlehod
