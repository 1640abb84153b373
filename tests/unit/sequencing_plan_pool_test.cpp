// The sequencing plan with its passes over every unit in shares on a pool
// against the plan of one thread, on pedigrees large enough to be shared,
// with the candidates taken in one batch and in many.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/sequencing_plan.hpp"
#include "platform/worker_pool.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

std::string pick_text(const PlanPick& k) {
  return std::to_string(k.unit) + " " + std::to_string(k.links_tested) + " " +
         std::to_string(k.brackets_narrowed) + " " + std::to_string(k.meets) + " " +
         std::to_string(k.line_links) + " " + std::to_string(k.trunk_bottom) + " " +
         std::to_string(k.trunk_links) + " " + std::to_string(k.bracket_above) + " " +
         std::to_string(k.bracket_below) + " " + std::to_string(k.bracket_links);
}

TEST(SequencingPlanPool, SharesOfTheUnitsGiveThePlanOfOneThread) {
  WorkerPool pool(4);
  std::uint32_t seed = 5;
  for (const int clans : {300, 3}) {
    fixtures::PedigreeShape shape;
    shape.min_records = 80000;
    shape.max_records = 80000;
    shape.clans = clans;
    shape.sequenced_percent = 20;
    shape.error_percent = 20;
    shape.syntax_noise = false;
    SteppedRun run(fixtures::random_pedigree(seed++, shape));
    const Pedigree& p = run.pedigree;
    ASSERT_GE(p.unit_count, 1 << 16);
    const BreakDiagnosis d = diagnose_breaks(p, run.forest());
    for (const std::size_t batch : {std::size_t{64}, plan_batch}) {
      const std::vector<PlanPick> alone = plan_sequencing(p, run.forest(), d, 300, batch);
      const std::vector<PlanPick> shared = plan_sequencing(p, run.forest(), d, 300, batch, &pool);
      ASSERT_GT(alone.size(), 100u) << "clans " << clans;
      ASSERT_EQ(alone.size(), shared.size()) << "clans " << clans << " batch " << batch;
      for (std::size_t i = 0; i < alone.size(); ++i)
        ASSERT_EQ(pick_text(alone[i]), pick_text(shared[i]))
            << "clans " << clans << " batch " << batch << " pick " << i;
    }
  }
}

}  // namespace
}  // namespace matriline
