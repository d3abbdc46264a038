/*
 * Follows a stop request from cancel to the token of the run with the same id. A run counts as
 * running until its Run object is destroyed. A cancel that comes before its run is remembered and
 * used up by the next start of that id.
 */
#include "host/running_alignments.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace ornivo::host {
namespace {

TEST(RunningAlignments, ACancelStopsTheRunOfItsIdOnly) {
  RunningAlignments alignments;
  const RunningAlignments::Run first = alignments.start("a");
  const RunningAlignments::Run second = alignments.start("b");
  EXPECT_EQ(alignments.running(), 2u);
  alignments.cancel("a");
  EXPECT_TRUE(first.token().stop_requested());
  EXPECT_FALSE(second.token().stop_requested());
}

TEST(RunningAlignments, ACancelBeforeItsRunStartsItStopped) {
  RunningAlignments alignments;
  alignments.cancel("early");
  EXPECT_TRUE(alignments.start("early").token().stop_requested());
  // Spent on that run: another run of the same id starts afresh.
  EXPECT_FALSE(alignments.start("early").token().stop_requested());
}

TEST(RunningAlignments, EndedRunsLeaveTheListAndOnlyTheLatestEarlyCancelsAreKept) {
  RunningAlignments alignments;
  {
    RunningAlignments::Run run = alignments.start("gone");
    // Moving hands the listing over: the count stays at 1 while both objects exist.
    const RunningAlignments::Run moved(std::move(run));
    EXPECT_EQ(alignments.running(), 1u);
  }
  EXPECT_EQ(alignments.running(), 0u);
  // The <= makes one cancel more than are kept, so late-0 is pushed out and late-1 is the oldest
  // left.
  for (std::size_t i = 0; i <= RunningAlignments::kEarlyCancels; ++i) {
    alignments.cancel("late-" + std::to_string(i));
  }
  EXPECT_FALSE(alignments.start("late-0").token().stop_requested()) << "pushed out";
  EXPECT_TRUE(alignments.start("late-1").token().stop_requested());
  // Without an id a run cannot be cancelled, and is not listed.
  alignments.cancel("");
  const RunningAlignments::Run anonymous = alignments.start("");
  EXPECT_FALSE(anonymous.token().stop_possible());
  EXPECT_EQ(alignments.running(), 0u);
}

}  // namespace
}  // namespace ornivo::host
