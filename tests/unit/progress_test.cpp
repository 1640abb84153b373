// The progress of a long step when standard error is not a terminal: a short
// step says nothing, a long one a line at each tenth and at least one a
// minute, each line whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/diagnostics.hpp"

namespace matriline {
namespace {

// The test's clock, in seconds, which each case moves by hand.
double clock_now = 0;
double test_clock() {
  return clock_now;
}

// Runs a step of `total` units of work at `rate` units a second, with
// `bytes_per_unit` written per unit, reporting every `step` units, and
// returns what it said.
std::string said_by_step(std::int64_t total, double rate, std::int64_t step,
                         std::uint64_t bytes_per_unit = 40) {
  std::string capture;
  Diagnostics d{nullptr, &capture};
  clock_now = 1000;
  {
    ProgressMeter meter(d, "pair records", total, test_clock);
    for (std::int64_t done = step; done <= total; done += step) {
      clock_now = 1000 + static_cast<double>(done) / rate;
      meter.update(done, static_cast<std::uint64_t>(done) * bytes_per_unit);
    }
  }
  return capture;
}

TEST(Progress, AStepOfLessThanFiveSecondsSaysNothing) {
  EXPECT_EQ(said_by_step(1000000, 1000000, 10000), "");  // 1 s
  EXPECT_EQ(said_by_step(4900000, 1000000, 10000), "");  // 4.9 s
  EXPECT_EQ(said_by_step(10, 1000, 1), "");              // ends before its first second
}

TEST(Progress, ALongStepSaysEachTenth) {
  // 12 s in all: the first line at 1 s, when the step looks to take 12 s,
  // then one in each later tenth (58 % is in the tenth of 50 %).
  EXPECT_EQ(said_by_step(1200, 100, 100),
            "matriline: pair records: 8% (100 of 1200), 4.0 kB written, about 11 s left\n"
            "matriline: pair records: 16% (200 of 1200), 8.0 kB written, about 10 s left\n"
            "matriline: pair records: 25% (300 of 1200), 12.0 kB written, about 9 s left\n"
            "matriline: pair records: 33% (400 of 1200), 16.0 kB written, about 8 s left\n"
            "matriline: pair records: 41% (500 of 1200), 20.0 kB written, about 7 s left\n"
            "matriline: pair records: 50% (600 of 1200), 24.0 kB written, about 6 s left\n"
            "matriline: pair records: 66% (800 of 1200), 32.0 kB written, about 4 s left\n"
            "matriline: pair records: 75% (900 of 1200), 36.0 kB written, about 3 s left\n"
            "matriline: pair records: 83% (1000 of 1200), 40.0 kB written, about 2 s left\n"
            "matriline: pair records: 91% (1100 of 1200), 44.0 kB written, about 1 s left\n"
            "matriline: pair records: 100% (1200 of 1200), 48.0 kB written\n");
}

TEST(Progress, ASlowStepSaysAtLeastOneLineAMinute) {
  // 1 000 s in all, a report every 10 s: a line at each tenth (every 100 s)
  // and one a minute between them.
  const std::string said = said_by_step(100, 0.1, 1, 1000000000);
  EXPECT_EQ(said.substr(0, said.find('\n', said.find('\n') + 1) + 1),
            "matriline: pair records: 1% (1 of 100), 1.0 GB written, about 17 min left\n"
            "matriline: pair records: 7% (7 of 100), 7.0 GB written, about 16 min left\n");
  std::size_t lines = 0;
  for (const char c : said) lines += c == '\n' ? 1 : 0;
  // At 0, then 60, 100, 160, 200, ... s: two lines per 100 s, and the last.
  EXPECT_EQ(lines, 21u) << said;
  EXPECT_TRUE(said.ends_with("matriline: pair records: 100% (100 of 100), 100.0 GB written\n"));
}

}  // namespace
}  // namespace matriline
