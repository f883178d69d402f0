// Charts made in memory for the cell matcher: every cell's class is known, so that lighting up one cell's
// colour or symbol can be checked cell by cell. Three kinds: symbols on white (20 … 40 symbols, alike ones
// among them: a dot and a small circle, × and +, triangles up and down, filled and hollow squares …), colour
// fills (20 … 40 colours of a thread-like palette with near pairs a few ΔE apart) and colour fills with a
// symbol per colour. Drawn at a fractional pitch with what a print and a scan do to them: the cells wander
// up to about a pixel from the nominal grid, a small blur, sensor noise and a JPEG round trip. Everything
// follows from the variant number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/grid_finder.h"

namespace petlehod {

enum class SymbolChartKind { kSymbols, kColours, kColoursAndSymbols };

struct SymbolChartStyle {
  SymbolChartKind kind = SymbolChartKind::kSymbols;
  double pitch_x = 16;
  double pitch_y = 16;
  int columns = 40;
  int rows = 30;
  int classes = 30;          // symbols or colours, the empty cell not counted
  double empty_share = 0.1;  // share of cells left empty (white, no symbol)
  bool lines = true;         // grid lines, a thick one every 10 cells
  int margin = 20;           // white around the chart, pixels
  double wander = 0.8;       // how far the cells drift from the nominal grid, pixels (a smooth field)
  double jitter = 0.4;       // how far one cell's symbol sits off the cell's centre, pixels
  double blur = 0.5;         // Gaussian sigma, pixels; 0: none
  double noise = 1.5;        // sensor noise sigma, levels
  int jpeg_quality = 75;     // JPEG round trip at this quality; 0: none
  PixelFormat format = PixelFormat::ie24RGB;
};

struct SymbolChart {
  Bitmap image;
  ChartGrid grid;  // the nominal grid the chart was drawn on
  int columns = 0;
  int rows = 0;
  // The class of each cell, row-major: 0 the empty cell, 1 … classes what it holds. Two cells hold the
  // same thing exactly when their classes are equal.
  std::vector<int> cell_class;
  std::string description;
  int ClassAt(int column, int row) const { return cell_class[static_cast<std::size_t>(row) * columns + column]; }
};

// A style drawn from the ranges of the corpus: the kind, pitch 12 … 32 (8 … 32 for colours; fractional), 20 … 40 classes,
// JPEG quality 50 … 90, blur up to 0.7.
SymbolChartStyle RandomSymbolChartStyle(std::uint64_t variant);
SymbolChart MakeSymbolChart(const SymbolChartStyle& style, std::uint64_t variant);
std::string Describe(const SymbolChartStyle& style);

// The number of distinct symbols the generator draws.
int SymbolCount();

}  // namespace petlehod
