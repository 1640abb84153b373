// The steps model of Y-STR haplotypes: the steps between pairs of marker
// lists, and the outcomes --max-differences makes of them.
#include "analysis/steps_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "analysis/haplotype_models.hpp"

namespace matriline {
namespace {

struct StepsCase {
  const char* a;
  const char* b;
  std::int32_t steps;  // with a limit high enough not to stop the count
  bool same_key;       // the two lists hold the same markers, values and other tokens
};

TEST(StepsModel, CountsTheStepsOfSharedMarkers) {
  const StepsCase cases[] = {
      {"DYS393=13 DYS390=24 DYS19=14", "DYS393=13 DYS390=24 DYS19=14", 0, true},
      // Order, commas, case and a repeated separator do not matter.
      {"DYS393=13,DYS390=24", "dys390=24  DYS393=13", 0, true},
      {"DYS393=13 DYS390=24", "DYS393=14 DYS390=22", 3, false},
      // Markers only one side has are left out.
      {"DYS393=13 DYS19=14", "DYS393=13 DYS439=11", 0, false},
      {"DYS393=13", "", 0, false},
      // A multi-copy marker value by value in ascending order.
      {"DYS385=11-14", "DYS385=14-12", 1, false},
      {"DYS385=11-14", "DYS385=11-14", 0, true},
      {"DYF395S1=15-16-17", "DYF395S1=17-15-16", 0, true},
      // A different number of copies counts 1, however far the values.
      {"DYS385=11-14", "DYS385=11-14-15", 1, false},
      {"DYS385=11", "DYS385=20-30", 1, false},
      // A marker named twice gathers its values.
      {"DYS385=11 DYS385=14", "DYS385=11-14", 0, true},
      // Tokens that are no marker count 1 unless the other side has them.
      {"DYS393=13 junk", "DYS393=13 junk", 0, true},
      {"DYS393=13 junk", "DYS393=13", 1, false},
      {"DYS393=x", "DYS393=13", 1, false},
      {"DYS393=-1", "DYS393=-1", 0, true},
      {"=13 DYS19=14", "DYS19=15", 2, false},
      {"DYS393=13 DYS390=24 DYS19=14 DYS391=10 DYS385=11-14",
       "DYS393=12 DYS390=25 DYS19=14 DYS391=11 DYS385=11-15", 4, false},
  };
  for (const StepsCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const MarkerList a = read_markers(c.a);
    const MarkerList b = read_markers(c.b);
    EXPECT_EQ(count_steps(a, b, 100), c.steps);
    EXPECT_EQ(count_steps(b, a, 100), c.steps);
    // The count stops one past the limit.
    EXPECT_EQ(count_steps(a, b, 0), std::min(c.steps, 1));
    EXPECT_EQ(marker_key(a) == marker_key(b), c.same_key);
  }
}

TEST(StepsModel, MaxDifferencesMakesTheOutcome) {
  ModelOptions options;
  options.model = CompareModel::steps;
  options.max_differences = 2;
  const HaplotypeModel model(options);
  struct Case {
    const char* a;
    const char* b;
    Outcome outcome;
  };
  const Case cases[] = {
      {"DYS393=13 DYS390=24", "DYS390=24 DYS393=13", Outcome::match},
      {"DYS393=13 DYS390=24", "DYS393=14 DYS390=24", Outcome::unresolved},
      {"DYS393=13 DYS390=24", "DYS393=14 DYS390=25", Outcome::unresolved},
      {"DYS393=13 DYS390=24", "DYS393=14 DYS390=26", Outcome::conflict},
      {"DYS393=13 DYS390=24", "DYS393=23", Outcome::conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(model.compare(c.a, c.b), c.outcome);
    EXPECT_EQ(model.key(c.a) == model.key(c.b), c.outcome == Outcome::match);
  }
  CompareModel named = CompareModel::exact;
  EXPECT_TRUE(model_named("steps", named));
  EXPECT_EQ(named, CompareModel::steps);
}

}  // namespace
}  // namespace matriline
