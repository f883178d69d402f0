#include "chart/zoom_text.h"

#include <cmath>
#include <cstdio>

namespace petlehod {

std::string FormatFixed1(double value, std::string_view decimal_separator) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  // printf rounds ties to even; a value whose tenfold is exactly a half is a true tie, rounded away from
  // zero instead (37.25 shows as 37.3).
  const double tenfold = value * 10.0;
  double rounded = value;
  if (std::fma(value, 10.0, -tenfold) == 0.0 && tenfold - std::floor(tenfold) == 0.5) {
    rounded = std::round(tenfold) / 10.0;  // std::round rounds halves away from zero
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", rounded);
  std::string text(buffer);
  if (text == "-0.0") text = "0.0";
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, decimal_separator);
  return text;
}

std::string ZoomPercentText(double zoom, std::string_view decimal_separator) {
  return FormatFixed1(zoom, decimal_separator) + "%";
}

}  // namespace petlehod
