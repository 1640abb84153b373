// The diagnosis in shares of clans on a pool against the same diagnosis on
// one thread: every row, every finding and every line-haplotype set are
// the same, under the exact solver and the one for any relation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/break_diagnosis.hpp"
#include "analysis/haplotype_models.hpp"
#include "analysis/haplotype_relation.hpp"
#include "platform/worker_pool.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

// A row as text, every field with its alternatives, so that a difference
// names itself.
std::string row_text(const BreakEvent& e) {
  std::string s = std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.clan) + " " +
                  std::to_string(e.above) + " " + std::to_string(e.below) + " " +
                  std::to_string(e.transmissions) + " " + std::to_string(e.upper_code) + " " +
                  std::to_string(e.lower_code) + " " + std::to_string(e.sequenced_below) + " " +
                  std::to_string(e.sequenced_above) + (e.more_alternatives ? " more" : "") + ":";
  for (const BreakAlternative& a : e.alternatives)
    s += " " + std::to_string(static_cast<int>(a.kind)) + "/" + std::to_string(a.unit);
  return s;
}

std::string finding_text(const UnitFinding& f) {
  return std::to_string(f.unit) + " " + std::to_string(f.clan) + " " + std::to_string(f.link) +
         " " + std::to_string(f.sample) + " " + std::to_string(f.equal_ancestors) +
         (f.line_tie ? " tie" : "");
}

// Pedigrees with enough relevant units that the clans go in shares: many
// small clans, and a few large ones that a share holds whole.
TEST(BreakDiagnosisPool, SharesOfClansGiveTheDiagnosisOfOneThread) {
  struct Shape {
    int records;
    int clans;
    int error_percent;
  };
  const Shape shapes[] = {{60000, 400, 20}, {40000, 6, 30}};
  WorkerPool pool(4);
  std::uint32_t seed = 11;
  for (const Shape& s : shapes) {
    fixtures::PedigreeShape shape;
    shape.min_records = s.records;
    shape.max_records = s.records;
    shape.clans = s.clans;
    shape.error_percent = s.error_percent;
    shape.syntax_noise = false;
    SteppedRun run(fixtures::random_pedigree(seed++, shape));
    const Pedigree& p = run.pedigree;
    const MaternalForest& forest = run.forest();
    ASSERT_GE(forest.relevant().size(), std::size_t{1} << 15);
    for (const CompareModel model :
         {CompareModel::exact, CompareModel::haplogroup, CompareModel::variants}) {
      ModelOptions options;
      options.model = model;
      const HaplotypeRelation relation(p, HaplotypeModel(options));
      LineStates alone_states;
      LineStates shared_states;
      const BreakDiagnosis alone = diagnose_breaks(p, forest, relation, &alone_states);
      const BreakDiagnosis shared = diagnose_breaks(p, forest, relation, &shared_states, &pool);
      const std::string where =
          "clans " + std::to_string(s.clans) + " model " + std::to_string(static_cast<int>(model));
      ASSERT_FALSE(alone.events.empty()) << where;
      ASSERT_EQ(alone.events.size(), shared.events.size()) << where;
      for (std::size_t i = 0; i < alone.events.size(); ++i)
        ASSERT_EQ(row_text(alone.events[i]), row_text(shared.events[i])) << where << " row " << i;
      ASSERT_EQ(alone.findings.size(), shared.findings.size()) << where;
      for (std::size_t i = 0; i < alone.findings.size(); ++i)
        ASSERT_EQ(finding_text(alone.findings[i]), finding_text(shared.findings[i]))
            << where << " finding " << i;
      EXPECT_EQ(alone_states.set_of, shared_states.set_of) << where;
      EXPECT_EQ(alone_states.set_begin, shared_states.set_begin) << where;
      EXPECT_EQ(alone_states.codes, shared_states.codes) << where;
      // Without the sets, the same rows.
      const BreakDiagnosis bare = diagnose_breaks(p, forest, relation, nullptr, &pool);
      ASSERT_EQ(bare.events.size(), alone.events.size()) << where;
      for (std::size_t i = 0; i < bare.events.size(); ++i)
        ASSERT_EQ(row_text(bare.events[i]), row_text(alone.events[i])) << where << " row " << i;
    }
  }
}

}  // namespace
}  // namespace matriline
