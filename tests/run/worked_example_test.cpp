// The seven-record worked example, end to end: every file byte for byte.
#include <gtest/gtest.h>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"

namespace matriline {
namespace {

using test_support::worked_example_input;
using test_support::worked_example_reports;

TEST(WorkedExample, FourFilesWithDetailOff) {
  MemoryRun run = run_in_memory(worked_example_input);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.diagnostics, "");
  EXPECT_EQ(run.files, worked_example_reports(false));
}

TEST(WorkedExample, EightFilesWithDetailOn) {
  MemoryRun run = run_in_memory(worked_example_input, test_support::with_detail(true));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.files, worked_example_reports(true));
}

}  // namespace
}  // namespace matriline
