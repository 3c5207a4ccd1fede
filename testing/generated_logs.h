// Generated register logs for the tests that compare two ways of converting
// one log, and the comparison of every table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_generator.h"
#include "test_support.h"

namespace logtoevt::testing {

// Every table of two conversions, each compared whole.
inline void expect_same_tables(const Conversion& a, const Conversion& b, const std::string& where) {
  EXPECT_TRUE(a.shadow == b.shadow) << "register shadows " << where;
  EXPECT_TRUE(a.channels == b.channels) << "channel tables " << where;
  EXPECT_TRUE(a.previous == b.previous) << "previous tables " << where;
  EXPECT_TRUE(a.levels == b.levels) << "operator levels " << where;
  EXPECT_EQ(a.idle_frames, b.idle_frames) << where;
  EXPECT_TRUE(a.counts == b.counts) << "log counts " << where;
}

}  // namespace logtoevt::testing
