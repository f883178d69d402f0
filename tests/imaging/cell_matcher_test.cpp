#include "imaging/cell_matcher.h"

#include <gtest/gtest.h>

namespace petlehod {
namespace {

TEST(CellMatcher, Placeholder) {}

}  // namespace
}  // namespace petlehod
