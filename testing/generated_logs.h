// Generated register logs for the tests that compare two ways of converting
// one log, and the comparison of every table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_generator.h"
#include "test_support.h"

namespace logtoevt::testing {

// Every table of two conversions, field by field.
inline void expect_same_tables(const Conversion& a, const Conversion& b, const std::string& where) {
  EXPECT_EQ(a.shadow.port0_regs, b.shadow.port0_regs) << where;
  EXPECT_EQ(a.shadow.port1_regs, b.shadow.port1_regs) << where;
  const ChannelTables& x = a.channels;
  const ChannelTables& y = b.channels;
  EXPECT_TRUE(x.key_on == y.key_on && x.fnum == y.fnum && x.octave == y.octave && x.algorithm == y.algorithm &&
              x.period == y.period && x.volume == y.volume && x.attack == y.attack && x.decay1 == y.decay1 &&
              x.decay2 == y.decay2 && x.sustain == y.sustain && x.release == y.release)
      << "channel tables " << where;
  const PreviousTables& p = a.previous;
  const PreviousTables& q = b.previous;
  EXPECT_TRUE(p.period == q.period && p.volume == q.volume && p.attack == q.attack && p.decay1 == q.decay1 &&
              p.decay2 == q.decay2 && p.sustain == q.sustain && p.release == q.release && p.key_on == q.key_on)
      << "previous tables " << where;
  EXPECT_EQ(a.levels.op_level0, b.levels.op_level0) << where;
  EXPECT_EQ(a.levels.op_level1, b.levels.op_level1) << where;
  EXPECT_EQ(a.idle_frames, b.idle_frames) << where;
  EXPECT_EQ(a.counts.key_ons, b.counts.key_ons) << "key-ons " << where;
  EXPECT_EQ(a.counts.unassigned_bytes, b.counts.unassigned_bytes) << "unassigned bytes " << where;
  EXPECT_EQ(a.counts.frame_ticks, b.counts.frame_ticks) << "frame ticks " << where;
  EXPECT_EQ(a.counts.sample_ticks, b.counts.sample_ticks) << "sample ticks " << where;
  EXPECT_EQ(a.counts.sample_key_ons, b.counts.sample_key_ons) << "sample key-ons " << where;
  EXPECT_EQ(a.counts.carried_notes, b.counts.carried_notes) << "carried notes " << where;
  EXPECT_EQ(a.counts.first_carried_frame, b.counts.first_carried_frame) << "first carried frames " << where;
}

}  // namespace logtoevt::testing
