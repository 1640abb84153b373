// What a reading that refuses its input says: the message of the input
// RunError it throws.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "model/run_error.hpp"

namespace matriline::test_support {

// Runs `reading` and returns the message of the RunError it throws, which
// must be of the input kind; empty when it throws none.
template <typename Reading>
std::string refusal(Reading reading) {
  try {
    reading();
  } catch (const RunError& e) {
    EXPECT_EQ(e.kind(), FailureKind::input) << e.message();
    EXPECT_EQ(e.channel(), RunError::Channel::diagnostics) << e.message();
    return e.message();
  }
  return {};
}

}  // namespace matriline::test_support
