// The one place that writes a zoom for the user: fixed point with exactly one decimal, no group separator,
// the user's decimal separator, e.g. "37,5" or "37.5".
#pragma once

#include <string>
#include <string_view>

namespace petlehod {

// `value` with one decimal. The decimal digit is rounded from the exact binary value; an exact tie (such
// as 0.25) is rounded away from zero.
std::string FormatFixed1(double value, std::string_view decimal_separator);

// The zoom indicator's text: FormatFixed1 followed by "%".
std::string ZoomPercentText(double zoom, std::string_view decimal_separator);

}  // namespace petlehod
