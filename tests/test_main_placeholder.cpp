/*
 * Runs an empty input in memory and expects exit status 0.
 */
#include <gtest/gtest.h>
#include "intake/run_driver.hpp"
TEST(Placeholder, Runs) { EXPECT_EQ(matriline::run_in_memory("", false).exit_status, 0); }
