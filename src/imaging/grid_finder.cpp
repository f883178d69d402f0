// The grid finder works on two projections of the image's edge energy: for each column boundary the sum,
// over rows, of how much the colour changes across it (vertical grid lines and cell boundaries show as
// peaks), and the same for each row boundary. Each axis is then solved on its own:
//
//  1. The pitch, roughly: the harmonic sum of the projection's power spectrum picks the fundamental
//     frequency of its peaks; the spectral peaks give it to a fraction of a frequency bin.
//  2. The phase: the projection folded at that pitch.
//  3. The lines: around every expected line position the energy's centroid, its strength against the
//     energy between the lines, and a weighted straight-line fit of the centroids against the line index
//     over the whole run of lines, so that the pitch comes from the total span and not from one period.
//  4. A thick line every few cells can win step 1 with a multiple of the pitch; the folded projection
//     tells whether lines lie at the fractions of that multiple.
//  5. The extent: the longest run of lines that stand out; a confidence from how much they stand out.
//
// A second round projects each axis over the other axis' extent only, so that a title, a legend or text
// beside the chart does not dilute the lines.
#include "imaging/grid_finder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>
#ifdef GRID_DEBUG
#include <cstdio>
#endif

namespace petlehod {
namespace {

constexpr double kMinPitch = 5.5;
constexpr double kMaxPitch = 50.0;
// Rows (for the column projection) or columns (for the row projection) summed into one band; the
// projections over part of the image are sums of bands.
constexpr int kBand = 32;
// Spectral candidates for the pitch tried on each axis (each also divided by 2, 3, …).
constexpr std::size_t kCandidates = 3;
// Fewer cells than this on an axis are no chart.
constexpr int kMinCells = 3;
// How far the lines must stand out from what lies between them, as (line − between) / between, for a
// grid to be believed; photos and noise stay well below, the JPEG blocks of a photo included.
constexpr double kMinContrast = 0.45;
// AxisFit::evenness below this: the pitch counts symbol strokes as lines.
constexpr double kMinEvenness = 0.55;
// Below this share of the strongest lines, a line is missing (with a thick line every 10 cells, the thin
// ones can be this faint once blurred).
constexpr double kLineShare = 0.06;

// The image's rows as bytes: the pixel's own bytes for the gray and RGB formats, palette colours for ie8p
// and 0 or 255 for ie1g.
class RowSource {
 public:
  explicit RowSource(const Bitmap& image) : image_(image) {
    switch (image.Format()) {
      case PixelFormat::ie1g:
      case PixelFormat::ie8g:
        stride_ = 1;
        break;
      case PixelFormat::ie8p:
        stride_ = 3;
        for (std::size_t i = 0; i < image.Palette().size() && i < 256; ++i) {
          const PaletteEntry& entry = image.Palette()[i];
          palette_[3 * i] = entry.b;
          palette_[3 * i + 1] = entry.g;
          palette_[3 * i + 2] = entry.r;
        }
        break;
      case PixelFormat::ie24RGB:
        stride_ = 3;
        break;
      default:
        stride_ = 4;
        break;
    }
  }

  int Stride() const { return stride_; }

  // Row y, converted into `scratch` (Width() · Stride() bytes) when the format needs it.
  const std::uint8_t* Row(int y, std::uint8_t* scratch) const {
    const std::uint8_t* row = image_.Row(y);
    const int w = image_.Width();
    switch (image_.Format()) {
      case PixelFormat::ie1g:
        for (int x = 0; x < w; ++x)
          scratch[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        return scratch;
      case PixelFormat::ie8p:
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* colour = &palette_[3 * row[x]];
          scratch[3 * x] = colour[0];
          scratch[3 * x + 1] = colour[1];
          scratch[3 * x + 2] = colour[2];
        }
        return scratch;
      default:
        return row;
    }
  }

 private:
  const Bitmap& image_;
  int stride_ = 1;
  std::uint8_t palette_[3 * 256] = {};  // entries beyond the palette show black
};

// The edge energy of the image, kept per band so that the projections can be taken over part of it.
struct EdgeEnergy {
  int width = 0;
  int height = 0;
  int row_bands = 0;     // bands of kBand rows
  int column_bands = 0;  // bands of kBand columns
  // across[b · (width − 1) + x]: over the rows of band b, the sum of |I(x + 1, y) − I(x, y)| over the
  // channels; the boundary between columns x and x + 1 lies at x + 1.
  std::vector<std::uint32_t> across;
  // down[b · (height − 1) + y]: over the columns of band b, the sum of |I(x, y + 1) − I(x, y)|.
  std::vector<std::uint32_t> down;
};

inline std::uint8_t AbsDiff(std::uint8_t a, std::uint8_t b) { return a > b ? a - b : b - a; }

// Fills the row bands [band_from, band_to) of `energy`: their across sums, and the down sums of their rows.
void MeasureBands(const RowSource& source, int band_from, int band_to, EdgeEnergy& energy) {
  const int w = energy.width;
  const int h = energy.height;
  const int stride = source.Stride();
  const std::size_t row_bytes = static_cast<std::size_t>(w) * stride;
  std::vector<std::uint8_t> scratch[2] = {std::vector<std::uint8_t>(row_bytes),
                                          std::vector<std::uint8_t>(row_bytes)};
  // One band's across sums per byte: kBand · 255 fits 16 bits.
  std::vector<std::uint16_t> sums(row_bytes);
  const std::size_t across_bytes = static_cast<std::size_t>(w - 1) * stride;
  const std::size_t band_bytes = static_cast<std::size_t>(kBand) * stride;
  for (int band = band_from; band < band_to; ++band) {
    std::fill(sums.begin(), sums.end(), std::uint16_t{0});
    const int y_from = band * kBand;
    const int y_to = std::min(h, y_from + kBand);
    int which = 0;
    const std::uint8_t* row = source.Row(y_from, scratch[which].data());
    for (int y = y_from; y < y_to; ++y) {
      std::uint16_t* sum = sums.data();
      for (std::size_t i = 0; i < across_bytes; ++i)
        sum[i] += AbsDiff(row[i], row[i + stride]);
      if (y + 1 >= h) break;
      which ^= 1;
      const std::uint8_t* next = source.Row(y + 1, scratch[which].data());
      for (int column_band = 0; column_band < energy.column_bands; ++column_band) {
        const std::size_t from = column_band * band_bytes;
        const std::size_t to = std::min(row_bytes, from + band_bytes);
        std::uint32_t total = 0;
        for (std::size_t i = from; i < to; ++i)
          total += AbsDiff(row[i], next[i]);
        energy.down[static_cast<std::size_t>(column_band) * (h - 1) + y] = total;
      }
      row = next;
    }
    std::uint32_t* across = &energy.across[static_cast<std::size_t>(band) * (w - 1)];
    for (int x = 0; x < w - 1; ++x) {
      std::uint32_t total = 0;
      for (int c = 0; c < stride; ++c)
        total += sums[static_cast<std::size_t>(x) * stride + c];
      across[x] = total;
    }
  }
}

EdgeEnergy MeasureEdgeEnergy(const Bitmap& image) {
  EdgeEnergy energy;
  energy.width = image.Width();
  energy.height = image.Height();
  energy.row_bands = (energy.height + kBand - 1) / kBand;
  energy.column_bands = (energy.width + kBand - 1) / kBand;
  energy.across.assign(static_cast<std::size_t>(energy.row_bands) * (energy.width - 1), 0);
  energy.down.assign(static_cast<std::size_t>(energy.column_bands) * (energy.height - 1), 0);
  const RowSource source(image);
  // Two threads on halves of the bands once the image is big enough to be worth it.
  const double pixels = static_cast<double>(energy.width) * energy.height;
  if (pixels < 1e6 || energy.row_bands < 2) {
    MeasureBands(source, 0, energy.row_bands, energy);
  } else {
    const int half = energy.row_bands / 2;
    std::thread helper([&] { MeasureBands(source, half, energy.row_bands, energy); });
    MeasureBands(source, 0, half, energy);
    helper.join();
  }
  return energy;
}

// The sum of bands [from, to) of a banded projection whose bands are `length` long.
std::vector<double> Project(const std::vector<std::uint32_t>& banded, std::size_t length, int from, int to) {
  std::vector<double> profile(length, 0.0);
  for (int band = from; band < to; ++band) {
    const std::uint32_t* values = &banded[band * length];
    for (std::size_t i = 0; i < length; ++i)
      profile[i] += values[i];
  }
  return profile;
}

// In-place radix-2 FFT; the size is a power of two.
void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(length);
    for (std::size_t k = 0; k < length / 2; ++k) {
      const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
      for (std::size_t i = k; i < n; i += length) {
        const std::complex<double> u = a[i];
        const std::complex<double> v = a[i + length / 2] * w;
        a[i] = u + v;
        a[i + length / 2] = u - v;
      }
    }
  }
}

// Candidate pitches for `profile`: the strongest maxima of the harmonic sum of its power spectrum, each
// fundamental refined from its harmonics' peaks. The strongest first.
std::vector<double> CoarsePitches(const std::vector<double>& profile) {
  const std::size_t n = profile.size();
  // Zero padding interpolates the spectrum; very long profiles need less of it.
  const std::size_t size = std::bit_ceil(n < (std::size_t{1} << 18) ? 4 * n : n);
  double mean = 0;
  for (double v : profile)
    mean += v;
  mean /= static_cast<double>(n);
  std::vector<std::complex<double>> spectrum(size);
  for (std::size_t i = 0; i < n; ++i)
    spectrum[i] = profile[i] - mean;
  Fft(spectrum);
  std::vector<double> power(size / 2 + 1);
  for (std::size_t j = 0; j < power.size(); ++j)
    power[j] = std::norm(spectrum[j]);

  const auto peak_near = [&](std::size_t centre, std::size_t reach) {
    std::size_t best = centre;
    for (std::size_t j = centre > reach ? centre - reach : 1; j <= centre + reach && j < power.size(); ++j)
      if (power[j] > power[best]) best = j;
    return best;
  };
  const std::size_t j_from = static_cast<std::size_t>(std::ceil(size / kMaxPitch));
  const std::size_t j_to = static_cast<std::size_t>(std::floor(size / kMinPitch));
  const std::size_t half = size / 2;
  std::vector<double> sums(j_to + 2, 0.0);
  for (std::size_t j = j_from; j <= j_to && j < half; ++j)
    for (std::size_t h = 1; h <= 4 && h * j <= half; ++h)
      sums[j] += power[peak_near(h * j, (h + 1) / 2)];
  std::vector<std::size_t> maxima;
  for (std::size_t j = j_from + 1; j < j_to && j < half; ++j)
    if (sums[j] > 0 && sums[j] >= sums[j - 1] && sums[j] > sums[j + 1]) maxima.push_back(j);
  std::sort(maxima.begin(), maxima.end(), [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });

  std::vector<double> pitches;
  for (std::size_t best_j : maxima) {
    if (pitches.size() == kCandidates) break;
    // Each harmonic's peak, interpolated, gives the fundamental; the higher ones more precisely.
    double weighted = 0;
    double weights = 0;
    for (std::size_t h = 1; h <= 4 && h * best_j < half; ++h) {
      const std::size_t j = peak_near(h * best_j, (h + 1) / 2);
      if (j < 1 || j + 1 >= power.size()) continue;
      const double a = power[j - 1], b = power[j], c = power[j + 1];
      const double denominator = a - 2 * b + c;
      const double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
      const double weight = b * static_cast<double>(h * h);
      weighted += weight * (static_cast<double>(j) + offset) / static_cast<double>(h);
      weights += weight;
    }
    if (weights <= 0) continue;
    const double pitch = static_cast<double>(size) / (weighted / weights);
    if (std::none_of(pitches.begin(), pitches.end(), [&](double p) { return std::abs(p / pitch - 1) < 0.02; }))
      pitches.push_back(pitch);
  }
  return pitches;
}

// The position of the strongest peak of `profile` folded at `pitch`, in [0, pitch). Profile entry i lies at
// i + 1.
double FoldedPhase(const std::vector<double>& profile, double pitch) {
  const int bins = std::max(12, static_cast<int>(std::ceil(2 * pitch)));
  std::vector<double> sum(bins, 0.0);
  std::vector<int> count(bins, 0);
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double turns = static_cast<double>(i + 1) / pitch;
    const int bin = std::min(bins - 1, static_cast<int>((turns - std::floor(turns)) * bins));
    sum[bin] += profile[i];
    ++count[bin];
  }
  std::vector<double> mean(bins);
  for (int b = 0; b < bins; ++b)
    mean[b] = count[b] ? sum[b] / count[b] : 0.0;
  std::vector<double> smooth(bins);
  for (int b = 0; b < bins; ++b)
    smooth[b] = mean[(b + bins - 1) % bins] + 2 * mean[b] + mean[(b + 1) % bins];
  const int best = static_cast<int>(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
  const double a = smooth[(best + bins - 1) % bins], b = smooth[best], c = smooth[(best + 1) % bins];
  const double denominator = a - 2 * b + c;
  const double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
  double phase = (best + 0.5 + offset) * pitch / bins;
  if (phase < 0) phase += pitch;
  if (phase >= pitch) phase -= pitch;
  return phase;
}

// The energy around one expected line position.
struct Tooth {
  int k = 0;              // line index: the line expected at phase + k · pitch
  double expected = 0;    // that position
  double strength = 0;    // mean energy over the line's window less the mean between the lines
  double centroid = 0;    // the energy's centre within the window, or `expected` when there is none
  double line_mean = 0;   // mean energy over the line's window
  double between = 0;     // mean energy between this line and its neighbours
  bool on = false;        // the line is there
  bool clipped = false;   // the window reaches past the image's edge: the centroid is not to be trusted
};

// Half the width of the window a line's energy is looked for in: wide enough for a thick, blurred line,
// narrow enough to leave room between the lines.
double LineReach(double pitch) { return std::clamp(0.22 * pitch, 1.5, 6.0); }

std::vector<Tooth> MeasureTeeth(const std::vector<double>& profile, double pitch, double phase) {
  const int n = static_cast<int>(profile.size());
  const double reach = LineReach(pitch);
  const double extent = n + 1;  // the image's size along this axis
  // Lines up to a pixel and a half beyond the edges: a chart may end on the edge.
  const int k_from = static_cast<int>(std::ceil((-1.5 - phase) / pitch));
  const int k_to = static_cast<int>(std::floor((extent + 1.5 - phase) / pitch));
  // Entry i lies at i + 1: the indices whose positions fall in [from, to].
  const auto indices = [n](double from, double to) {
    return std::pair<int, int>{std::max(0, static_cast<int>(std::ceil(from - 1))),
                               std::min(n - 1, static_cast<int>(std::floor(to - 1)))};
  };
  std::vector<Tooth> teeth;
  teeth.reserve(std::max(0, k_to - k_from + 1));
  for (int k = k_from; k <= k_to; ++k) {
    Tooth tooth;
    tooth.k = k;
    tooth.expected = phase + k * pitch;
    tooth.centroid = tooth.expected;
    tooth.clipped = tooth.expected - reach < 1 || tooth.expected + reach > n;
    double between = 0;
    int between_count = 0;
    for (const auto& [from, to] : {indices(tooth.expected - pitch / 2, tooth.expected - reach - 0.01),
                                   indices(tooth.expected + reach + 0.01, tooth.expected + pitch / 2)}) {
      for (int i = from; i <= to; ++i)
        between += profile[i];
      between_count += std::max(0, to - from + 1);
    }
    // The window follows the energy once: a line a little off the expected place is still measured whole.
    double centre = tooth.expected;
    for (int pass = 0; pass < 3; ++pass) {
      const auto [from, to] = indices(centre - reach, centre + reach);
      if (to < from) break;
      tooth.between = between_count ? between / between_count : 0.0;
      double sum = 0, moment = 0, excess = 0;
      for (int i = from; i <= to; ++i) {
        sum += profile[i];
        const double above = std::max(0.0, profile[i] - tooth.between);
        excess += above;
        moment += above * (i + 1);
      }
      tooth.line_mean = sum / (to - from + 1);
      tooth.strength = tooth.line_mean - tooth.between;
      if (excess <= 0) break;
      tooth.centroid = moment / excess;
      centre = std::clamp(tooth.centroid, tooth.expected - reach, tooth.expected + reach);
    }
    teeth.push_back(tooth);
  }
  return teeth;
}

// Marks the lines that are there and returns the strongest run of them, [first, last] as indices into
// `teeth` (first > last: none). Ends much weaker than the run's typical line (text beside the chart that
// happens to fall on the comb) are left out.
std::pair<int, int> LineRun(std::vector<Tooth>& teeth) {
  if (teeth.empty()) return {0, -1};
  std::vector<double> strengths;
  for (const Tooth& tooth : teeth)
    strengths.push_back(tooth.strength);
  const std::size_t at = strengths.size() * 9 / 10;
  std::nth_element(strengths.begin(), strengths.begin() + at, strengths.end());
  const double reference = strengths[at];
  if (reference <= 0) return {0, -1};
  for (Tooth& tooth : teeth)
    tooth.on = tooth.strength > kLineShare * reference;
  int best_first = 0, best_last = -1;
  double best_total = 0;
  const int count = static_cast<int>(teeth.size());
  for (int first = 0; first < count;) {
    if (!teeth[first].on) {
      ++first;
      continue;
    }
    int last = first;
    double total = teeth[first].strength;
    while (last + 1 < count && teeth[last + 1].on)
      total += teeth[++last].strength;
    if (total > best_total) best_total = total, best_first = first, best_last = last;
    first = last + 1;
  }
  if (best_first < best_last) {
    std::vector<double> run;
    for (int i = best_first; i <= best_last; ++i)
      run.push_back(teeth[i].strength);
    std::nth_element(run.begin(), run.begin() + run.size() / 2, run.end());
    const double typical = run[run.size() / 2];
    while (best_first < best_last && teeth[best_first].strength < 0.3 * typical)
      ++best_first;
    while (best_last > best_first && teeth[best_last].strength < 0.3 * typical)
      --best_last;
  }
  return {best_first, best_last};
}

struct LineFit {
  double pitch = 0;
  double phase = 0;  // position of line 0
  bool ok = false;
};

// Weighted least squares of the centroids of the lines that are there in teeth[first … last] against k,
// dropping the ones too far off the first fit.
LineFit FitLines(const std::vector<Tooth>& teeth, int first, int last) {
  LineFit fit;
  std::vector<bool> used(teeth.size(), false);
  for (int i = first; i <= last; ++i)
    used[i] = teeth[i].on && !teeth[i].clipped;
  for (int round = 0; round < 2; ++round) {
    double s = 0, sk = 0, sx = 0, skk = 0, skx = 0;
    for (int i = first; i <= last; ++i) {
      if (!used[i]) continue;
      const double w = teeth[i].strength;
      const double k = teeth[i].k;
      s += w, sk += w * k, sx += w * teeth[i].centroid, skk += w * k * k, skx += w * k * teeth[i].centroid;
    }
    const double determinant = s * skk - sk * sk;
    if (s <= 0 || determinant <= 1e-9 * s * s) return fit;
    fit.pitch = (s * skx - sk * sx) / determinant;
    fit.phase = (sx - fit.pitch * sk) / s;
    fit.ok = true;
    const double tolerance = std::max(1.0, 0.1 * fit.pitch);
    for (int i = first; i <= last; ++i)
      if (used[i] && std::abs(teeth[i].centroid - (fit.phase + fit.pitch * teeth[i].k)) > tolerance)
        used[i] = false;
  }
  return fit;
}

struct AxisFit {
  bool found = false;
  double pitch = 0;
  double phase = 0;  // position of line 0
  int first = 0;     // the gridded extent: lines first … last
  int last = 0;
  double contrast = 0;  // (line − between) / between over the extent
  double coverage = 0;  // share of the extent's lines that are there
  // Taking every second (or third) line apart, how alike the groups are: the weakest group's median
  // strength over the strongest's. Grid lines and cell boundaries are alike wherever they are; a pitch that
  // counts symbol strokes between the lines as lines is not.
  double evenness = 0;
};

// AxisFit::evenness of teeth[first … last].
double Evenness(const std::vector<Tooth>& teeth, int first, int last) {
  double evenness = 1;
  for (int m = 2; m <= 3; ++m) {
    if (last - first + 1 < 2 * m) break;
    double weakest = 1e300, strongest = 0;
    for (int group = 0; group < m; ++group) {
      std::vector<double> strengths;
      for (int i = first + group; i <= last; i += m)
        strengths.push_back(std::max(0.0, teeth[i].strength));
      std::nth_element(strengths.begin(), strengths.begin() + strengths.size() / 2, strengths.end());
      const double median = strengths[strengths.size() / 2];
      weakest = std::min(weakest, median);
      strongest = std::max(strongest, median);
    }
    evenness = std::min(evenness, strongest > 0 ? weakest / strongest : 0.0);
  }
  return evenness;
}

// Pitch, phase and extent from a starting pitch and phase: the lines are measured and fitted over a
// widening part of the run, so that a start a little off in pitch does not lose the lines far away.
AxisFit FollowLines(const std::vector<double>& profile, double pitch, double phase) {
  AxisFit axis;
  int centre_k = 0;
  bool have_centre = false;
  for (int round = 0; round < 7; ++round) {
    if (pitch < kMinPitch * 0.9 || pitch > kMaxPitch * 1.1) return axis;
    std::vector<Tooth> teeth = MeasureTeeth(profile, pitch, phase);
    auto [first, last] = LineRun(teeth);
    if (first > last) return axis;
    if (!have_centre) centre_k = teeth[(first + last) / 2].k, have_centre = true;
    // Rounds 0 … 3 fit within ±8, ±32, ±128, ±512 lines of the run's centre, then all of it.
    if (round < 4) {
      const int reach = 8 << (2 * round);
      while (first < last && teeth[first].k < centre_k - reach)
        ++first;
      while (last > first && teeth[last].k > centre_k + reach)
        --last;
    }
    const LineFit fit = FitLines(teeth, first, last);
    if (!fit.ok) return axis;
    pitch = fit.pitch;
    phase = fit.phase;
  }
  std::vector<Tooth> teeth = MeasureTeeth(profile, pitch, phase);
  auto [first, last] = LineRun(teeth);
  if (first > last) return axis;
  // A chart that fills the image to its edge has its outer line on the edge, where no energy can show.
  const double size = static_cast<double>(profile.size() + 1);
  if (first > 0 && std::abs(teeth[first - 1].expected) <= 1.5) --first;
  if (last + 1 < static_cast<int>(teeth.size()) && std::abs(teeth[last + 1].expected - size) <= 1.5) ++last;
  double line_sum = 0, between_sum = 0;
  int on = 0;
  for (int i = first; i <= last; ++i) {
    line_sum += teeth[i].line_mean;
    between_sum += teeth[i].between;
    on += teeth[i].on;
  }
  axis.pitch = pitch;
  axis.phase = phase;
  axis.first = teeth[first].k;
  axis.last = teeth[last].k;
  axis.contrast = (line_sum - between_sum) / std::max(between_sum, 1e-9 * line_sum + 1e-12);
  axis.coverage = static_cast<double>(on) / (last - first + 1);
  axis.evenness = Evenness(teeth, first, last);
  axis.found = axis.last - axis.first >= kMinCells;
  return axis;
}

// The grid the spectral candidates lead to. A thick line every few cells makes a multiple of the pitch
// stand out in the spectrum, symbols a fraction of it, so each candidate is tried with its fractions and
// small multiples. Of the grids whose lines stand out, are there all along and are alike, and that cover
// (nearly) the largest span, the finest wins: a multiple of the pitch covers the same span with fewer lines.
AxisFit FitAxis(const std::vector<double>& profile) {
  if (profile.size() < static_cast<std::size_t>(kMinCells * kMinPitch)) return {};
  std::vector<double> pitches;
  for (const double candidate : CoarsePitches(profile)) {
    for (const double factor : {1.0, 2.0, 3.0})
      for (int m = 1; candidate * factor / m >= kMinPitch; ++m)
        if (candidate * factor / m <= kMaxPitch) pitches.push_back(candidate * factor / m);
  }
  std::vector<AxisFit> fits;
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    const double pitch = pitches[i];
    if (std::any_of(pitches.begin(), pitches.begin() + i, [&](double p) { return std::abs(p / pitch - 1) < 0.01; }))
      continue;
    const AxisFit fit = FollowLines(profile, pitch, FoldedPhase(profile, pitch));
#ifdef GRID_DEBUG
    fprintf(stderr, "try %.3f -> found %d pitch %.4f phase %.2f k %d..%d contrast %.3f coverage %.2f even %.2f\n",
            pitch, fit.found, fit.pitch, fit.phase, fit.first, fit.last, fit.contrast, fit.coverage, fit.evenness);
#endif
    if (fit.found && fit.contrast >= kMinContrast && fit.coverage >= 0.85 && fit.evenness >= kMinEvenness)
      fits.push_back(fit);
  }
  if (fits.empty()) return {};
  const auto span = [](const AxisFit& fit) { return (fit.last - fit.first) * fit.pitch; };
  double widest = 0;
  for (const AxisFit& fit : fits)
    widest = std::max(widest, span(fit));
  const AxisFit* finest = nullptr;
  for (const AxisFit& fit : fits)
    if (span(fit) >= 0.8 * widest && (!finest || fit.pitch < finest->pitch)) finest = &fit;
  return *finest;
}

// How sure one axis is, 0 … 1.
double AxisConfidence(const AxisFit& fit) {
  return fit.coverage * fit.contrast / (fit.contrast + kMinContrast);
}

// Bands [from, to) of kBand pixels that cover [start, end] of an axis with `bands` bands.
std::pair<int, int> BandsOver(double start, double end, int bands) {
  return {std::clamp(static_cast<int>(std::floor(start / kBand)), 0, bands),
          std::clamp(static_cast<int>(std::ceil(end / kBand)), 0, bands)};
}

}  // namespace

ChartGrid FindChartGrid(const Bitmap& image) {
  ChartGrid grid;
  if (image.IsEmpty() || !IsHeldFormat(image.Format())) return grid;
  const int min_side = static_cast<int>(std::ceil(kMinCells * kMinPitch)) + 2;
  if (image.Width() < min_side || image.Height() < min_side) return grid;

  const EdgeEnergy energy = MeasureEdgeEnergy(image);
  const std::size_t across_length = energy.width - 1;
  const std::size_t down_length = energy.height - 1;
  AxisFit x = FitAxis(Project(energy.across, across_length, 0, energy.row_bands));
  AxisFit y = FitAxis(Project(energy.down, down_length, 0, energy.column_bands));
  if (!x.found || !y.found) return grid;

  // Again, each axis over the other's extent only.
  const auto [row_from, row_to] = BandsOver(y.phase + y.first * y.pitch, y.phase + y.last * y.pitch,
                                            energy.row_bands);
  const auto [column_from, column_to] = BandsOver(x.phase + x.first * x.pitch,
                                                  x.phase + x.last * x.pitch, energy.column_bands);
  if (row_to > row_from && column_to > column_from) {
    const AxisFit x2 = FitAxis(Project(energy.across, across_length, row_from, row_to));
    const AxisFit y2 = FitAxis(Project(energy.down, down_length, column_from, column_to));
    if (x2.found) x = x2;
    if (y2.found) y = y2;
  }

  grid.confidence = std::min(AxisConfidence(x), AxisConfidence(y));
  grid.found = x.contrast >= kMinContrast && y.contrast >= kMinContrast;
  if (!grid.found) return grid;
  grid.pitch_x = x.pitch;
  grid.pitch_y = y.pitch;
  grid.left = x.phase + x.first * x.pitch;
  grid.top = y.phase + y.first * y.pitch;
  grid.columns = x.last - x.first;
  grid.rows = y.last - y.first;
  grid.right = grid.left + grid.columns * grid.pitch_x;
  grid.bottom = grid.top + grid.rows * grid.pitch_y;
  grid.phase_x = grid.left - std::floor(grid.left / grid.pitch_x) * grid.pitch_x;
  grid.phase_y = grid.top - std::floor(grid.top / grid.pitch_y) * grid.pitch_y;
  return grid;
}

}  // namespace petlehod
