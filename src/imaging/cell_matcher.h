// Lighting up one colour or one symbol: the cells of a chart's grid that hold the same thing as a picked
// cell, and, for an image without a grid, the pixels of a picked colour.
//
// A cell is described by what lies inside it, inset from the grid lines: the colour of its background (the
// fill, or the paper) in CIE L*a*b*, and a small map of how much darker or lighter than that background each
// part of it is (the symbol, centred on its ink so that a scan's shift of a pixel or the fractional pitch
// does not move it). Two maps are compared once the shift of up to a sample that best explains their
// difference is taken out, since centring on the ink's extent leaves a symbol up to a pixel off where JPEG
// and blur move its edges. Two cells hold the same thing when both their colours and their maps are near; what
// "near" is follows from the chart itself, from the gap between the cells like the picked one and the rest.
// On a chart of colours the maps are all blank and the colour decides, measured on axes along which the
// chart's own colour noise is even; on a chart of symbols the colours are all paper and the map decides;
// on colours with symbols both must agree. A picked cell with a symbol is matched by its map first and
// then by colour among the cells of that map, since a heavy symbol in a small cell leaves too little
// background for its colour to be sure.
//
// Use: describe the cells once per image and grid, off the window's thread (about a quarter of a second of
// CPU on a 48-megapixel chart, on two threads), keep the descriptors with the image, and match on each
// click (about ten milliseconds on 60 000 cells: three rounds, the later ones against the mean of what the
// round before found).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/grid_finder.h"

namespace petlehod {

// What every cell of a grid holds, row-major. Empty when there was no grid, no image or the work was
// cancelled.
struct CellDescriptors {
  static constexpr int kMapSize = 12;                       // the map's samples across and down
  static constexpr int kMapBytes = kMapSize * kMapSize;     // bytes of one cell's map

  int columns = 0;
  int rows = 0;
  // Three per cell: L*, a*, b* of the cell's background.
  std::vector<float> lab;
  // kMapBytes per cell: 128 + (background lightness − the part's lightness) / 2, clamped to 0 … 255, so
  // dark ink on light paper is above 128 and light ink on a dark fill below; 128 is blank.
  std::vector<std::uint8_t> maps;
  // Where the cells lie on the image's pixels: the first cell's middle and the pitch, in pixels. A thin
  // stroke drawn where a cell's middle falls on a pixel looks sharp, spread over two where it falls between.
  double first_middle_x = 0, first_middle_y = 0, pitch_x = 0, pitch_y = 0;
  // How much the maps of cells that hold the same thing differ on this chart, as a share of a map's
  // busyness (the mean difference between neighbouring samples): the scan's noise, blur and JPEG.
  float map_noise = 0;
  // How much the colours of cells of one colour differ on this chart (ΔE, the median distance of a cell's
  // colour to the nearest other cell's).
  float colour_noise = 0;
  // Three per cell: the background's colour on axes along which this chart's colour noise is even, L*a*b*
  // turned and scaled by how cells of one colour differ here (no longer ΔE, though of about its size). A
  // JPEG chart's noise in a small cell's colour lies mostly along one line of hue, while its lightness
  // barely moves; on these axes two colours a few ΔE apart in lightness lie far apart, and a colour's cells
  // scatter about as far in every direction.
  std::vector<float> even_colour;
  // colour_noise measured on those axes.
  float even_colour_noise = 0;
  // How far one colour's cells scatter along each of those axes (the same along every one; 0 when the chart
  // had too few cells alike to measure it). Unlike even_colour_noise, it does not shrink as a colour's cells
  // grow many: on a chart of a few large fields, the nearest cell's colour lies nearer than on one of small
  // patches, for the same scatter.
  float even_colour_scatter = 0;

  bool Empty() const { return columns <= 0 || rows <= 0; }
  int Count() const { return columns * rows; }
};

// Describes every cell of `grid` in `image` (any held pixel format). Uses up to two threads. Returns empty
// descriptors when the grid is not found, the image is empty or `cancel` becomes true while it works.
CellDescriptors DescribeCells(const Bitmap& image, const ChartGrid& grid,
                              const std::atomic<bool>* cancel = nullptr);

// The cells that hold the same thing as the picked one: one byte per cell, row-major, 1 for a match (the
// picked cell itself always matches), and how many match.
struct CellMatch {
  int columns = 0;
  int rows = 0;
  std::vector<std::uint8_t> matches;
  int count = 0;
  // What decided, for a caller that shows it: the largest colour difference (ΔE) and map difference (root
  // mean square of the lightness levels per sample) still taken as the same.
  float colour_tolerance = 0;
  float map_tolerance = 0;

  bool Empty() const { return matches.empty(); }
  bool Matches(int column, int row) const {
    return column >= 0 && row >= 0 && column < columns && row < rows &&
           matches[static_cast<std::size_t>(row) * columns + column] != 0;
  }
};

// The cells like cell (column, row) of the described grid. Empty when the descriptors are empty or the cell
// lies outside the grid.
CellMatch MatchCells(const CellDescriptors& cells, int column, int row);

// Both steps at once, for a caller that keeps nothing: describes the cells, then matches. Empty when
// `cancel` becomes true.
CellMatch MatchCells(const Bitmap& image, const ChartGrid& grid, int column, int row,
                     const std::atomic<bool>* cancel = nullptr);

// The cell under image point (x, y), continuous coordinates; false outside the grid.
bool CellAt(const ChartGrid& grid, double x, double y, int& column, int& row);

// Pixels of one colour, as runs along the rows: [x_begin, x_end) on row y, ordered by row, then x.
struct ColourRun {
  int y = 0;
  int x_begin = 0;
  int x_end = 0;
};
struct ColourMask {
  int width = 0;
  int height = 0;
  std::vector<ColourRun> runs;
  std::int64_t pixels = 0;  // pixels in all runs
  bool Empty() const { return runs.empty(); }
};

// The pixels of `image` whose colour lies within `tolerance` of the colour at pixel (x, y), as the distance
// between red, green and blue levels (0 … 255 each; the colour at (x, y) is the mean of its 3 × 3
// neighbourhood, so that JPEG noise does not decide it). No grid needed: for images without one. Uses up
// to two threads; empty when (x, y) lies outside the image or `cancel` becomes true.
ColourMask MatchColour(const Bitmap& image, int x, int y, double tolerance,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace petlehod
