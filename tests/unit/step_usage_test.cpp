// The time and memory of steps: the resident memory as the system reports it,
// and a log that keeps its steps only when on.
#include "platform/step_usage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace matriline {
namespace {

// 64 MiB touched page by page raise the high-water mark by about as much.
TEST(StepUsage, MemoryUseFollowsWhatIsTouched) {
  const MemoryUse before = memory_use();
  ASSERT_GT(before.resident, 0);
  ASSERT_GE(before.peak, before.resident);
  constexpr std::size_t size = std::size_t{64} << 20;
  const std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 1, size);
  const MemoryUse during = memory_use();
  EXPECT_GE(during.resident - before.resident, static_cast<std::int64_t>(size) * 3 / 4);
  EXPECT_GE(during.peak, during.resident);
  EXPECT_EQ(block[size - 1], 1);
}

TEST(StepUsage, TheLogKeepsItsStepsInOrderOnlyWhenOn) {
  StepLog off;
  off.end_step("intake");
  EXPECT_TRUE(off.steps().empty());
  EXPECT_EQ(off.seconds_so_far(), 0);

  StepLog on(true);
  on.end_step("intake");
  on.end_step("forest");
  ASSERT_EQ(on.steps().size(), 2u);
  EXPECT_EQ(on.steps()[0].name, "intake");
  EXPECT_EQ(on.steps()[1].name, "forest");
  EXPECT_GE(on.steps()[1].seconds, 0);
  EXPECT_GT(on.steps()[1].memory.peak, 0);
  EXPECT_GE(on.seconds_so_far(), on.steps()[0].seconds + on.steps()[1].seconds);
}

}  // namespace
}  // namespace matriline
