// The steps after reading on a large pedigree, in shares on the pool, against
// the same steps taken one by one: the forest with and without its preorder,
// pruning clan by clan against pruning through the heap, the stable counting
// sort, and the reports made in shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "analysis/clan_counts.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/counting_sort.hpp"
#include "analysis/haplotype_models.hpp"
#include "analysis/haplotype_relation.hpp"
#include "analysis/maternal_forest.hpp"
#include "analysis/misplaced_check.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"
#include "report/pruning_reports.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

// Enough sequenced records (about 66 000 of 120 000) that clans, pruning and
// the reports take their shares, in many clans.
std::string large_pedigree(std::uint32_t seed) {
  fixtures::PedigreeShape shape;
  shape.min_records = 120000;
  shape.max_records = 120000;
  shape.clans = 400;
  shape.syntax_noise = false;
  return fixtures::random_pedigree(seed, shape);
}

// The forest of `run`'s pedigree built with these options.
MaternalForest forest_with(test_support::SteppedRun& run, unsigned threads, bool preorder) {
  ForestOptions options;
  options.cycle_check_threads = threads;
  options.pair_queries = false;
  options.preorder = preorder;
  return build_maternal_forest(run.pedigree, run.says, run.pool, options);
}

TEST(SharedSteps, ForestInSharesAgreesWithTheWalkInOrder) {
  for (const std::uint32_t seed : {3u, 11u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::SteppedRun run(large_pedigree(seed));
    const Pedigree& p = run.pedigree;
    const MaternalForest alone = forest_with(run, 1, true);
    const MaternalForest ordered = forest_with(run, 4, true);
    const MaternalForest unordered = forest_with(run, 4, false);
    EXPECT_TRUE(unordered.relevant().empty());
    // The shares place the tops, and the daughters of each unit, in unit
    // order (the walk in order, as it meets them): that and the subtree
    // sizes make the preorder.
    const std::vector<std::int32_t>& order = ordered.relevant();
    ASSERT_EQ(order.size(), alone.relevant().size());
    std::vector<std::int32_t> by_unit = order;
    std::sort(by_unit.begin(), by_unit.end());
    std::vector<std::int32_t> last_daughter(static_cast<std::size_t>(p.unit_count), -1);
    for (const std::int32_t u : by_unit) {
      const std::int32_t at = ordered.preorder(u);
      ASSERT_EQ(order[static_cast<std::size_t>(at)], u);
      ASSERT_EQ(ordered.subtree_end(u) - at, alone.subtree_end(u) - alone.preorder(u)) << u;
      const std::int32_t m = p.mother_table[u];
      if (m != 0) {
        ASSERT_GT(at, ordered.preorder(m)) << "unit " << u;
        ASSERT_LE(ordered.subtree_end(u), ordered.subtree_end(m)) << "unit " << u;
      }
      std::int32_t& before = last_daughter[static_cast<std::size_t>(m)];
      ASSERT_GT(at, before) << "unit " << u;
      before = at;
    }
    ASSERT_EQ(unordered.slot_count(), alone.slot_count());
    for (const std::int32_t u : alone.relevant()) {
      for (const MaternalForest* f : {&ordered, &unordered}) {
        ASSERT_EQ(f->depth(u), alone.depth(u)) << "unit " << u;
        ASSERT_EQ(f->root_unit(u), alone.root_unit(u)) << "unit " << u;
        ASSERT_EQ(f->sequenced_below(u), alone.sequenced_below(u)) << "unit " << u;
        ASSERT_EQ(f->sequenced_in_tree(u), alone.sequenced_in_tree(u)) << "unit " << u;
      }
    }
    // The slots hold the relevant units once each, and split a tree where
    // the counts say so; two positions share a tree slot exactly when
    // their lines end at one top.
    std::vector<std::int32_t> units;
    for (std::int32_t s = 0; s < unordered.slot_count(); ++s) {
      const std::int32_t u = unordered.slot_unit(s);
      units.push_back(u);
      const std::int32_t below = alone.sequenced_below(u);
      EXPECT_EQ(unordered.splits_tree(s), below >= 1 && alone.sequenced_in_tree(u) - below >= 1);
    }
    std::vector<std::int32_t> expected = alone.relevant();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(units, expected);
    for (std::size_t q = 0; q < p.h_list.size(); ++q) {
      const std::int32_t top = alone.root_unit(p.h_list[q]);
      ASSERT_EQ(unordered.slot_unit(unordered.tree_at(q)), top) << "position " << q;
      ASSERT_EQ(ordered.slot_unit(ordered.tree_at(q)), top) << "position " << q;
    }
  }
}

// Pruning with ties goes through the heap removal by removal; without, a
// large input is pruned clan by clan in shares. Both must remove the same
// units in the same order with the same counts, under exact and a model.
TEST(SharedSteps, PruningByClanMatchesTheHeap) {
  struct Case {
    const char* name;
    CompareModel model;
  };
  for (const Case& c :
       {Case{"exact", CompareModel::exact}, Case{"haplogroup", CompareModel::haplogroup}}) {
    SCOPED_TRACE(c.name);
    test_support::SteppedRun run(large_pedigree(7));
    ModelOptions options;
    options.model = c.model;
    const HaplotypeModel model(options);
    if (!model.is_exact()) run.relation = HaplotypeRelation(run.pedigree, model);
    const ClanCounts& counts = run.counts();
    ASSERT_GE(run.pedigree.h_list.size(), std::size_t{1} << 16);
    const Pruning heap = prune_conflicts(run.pedigree, counts, run.pool, {}, {true});
    const Pruning by_clan = prune_conflicts(run.pedigree, counts, run.pool);
    ASSERT_GT(heap.removed_count, 1000);
    EXPECT_EQ(by_clan.misplaced, heap.misplaced);
    EXPECT_EQ(by_clan.open_at_removal, heap.open_at_removal);
    EXPECT_EQ(by_clan.removed_count, heap.removed_count);
    EXPECT_EQ(by_clan.first_removed_id, heap.first_removed_id);
    EXPECT_EQ(by_clan.first_removed_unit, heap.first_removed_unit);
    EXPECT_TRUE(by_clan.first_removed_set);
  }
}

TEST(SharedSteps, CountingSortIsStableInSharesAndAlone) {
  WorkerPool pool(4);
  // Few keys take the shares; as many keys as items leave it to one thread.
  for (const std::size_t keys : {std::size_t{37}, std::size_t{200000}}) {
    SCOPED_TRACE("keys " + std::to_string(keys));
    const std::size_t count = 200000;
    std::vector<std::int32_t> key(count);
    std::uint32_t x = 12345;
    for (std::int32_t& k : key) {
      x = x * 1664525u + 1013904223u;
      k = static_cast<std::int32_t>((x >> 8) % keys);
    }
    std::vector<std::int32_t> start, placed(count, -1);
    counting_sort(
        count, keys, pool, start, [&](std::size_t i) { return key[i]; },
        [&](std::size_t i, std::int32_t at) {
          placed[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(i);
        });
    std::vector<std::int32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::int32_t a, std::int32_t b) { return key[a] < key[b]; });
    EXPECT_EQ(placed, expected);
    ASSERT_EQ(start.size(), keys + 1);
    std::vector<std::int32_t> tally(keys + 1, 0);
    for (const std::int32_t k : key) ++tally[static_cast<std::size_t>(k) + 1];
    std::partial_sum(tally.begin(), tally.end(), tally.begin());
    EXPECT_EQ(start, tally);
  }
}

// The bytes of a report written by `write` into a file attached to a string.
template <typename Write>
std::string report(const Write& write) {
  std::string bytes;
  {
    OutputFile out;
    out.attach(&bytes, "report", LineEnd::crlf);
    write(out);
    out.close();
  }
  return bytes;
}

TEST(SharedSteps, ReportsInSharesAreTheSameBytes) {
  test_support::SteppedRun run(large_pedigree(5));
  const Pedigree& p = run.pedigree;
  run.forest();
  // Every sequenced unit removed, twice over, for many lines and branches.
  Pruning removed;
  for (int round = 0; round < 2; ++round)
    for (const std::int32_t u : p.h_list) {
      removed.misplaced.push_back(u);
      removed.open_at_removal.push_back(static_cast<std::int64_t>(removed.misplaced.size()) * 7);
    }
  removed.removed_count = static_cast<std::int64_t>(removed.misplaced.size());
  const MisplacedCheck check = check_removed_units(p, removed, run.relation, run.pool);
  ASSERT_GT(check.found.size(), std::size_t{1} << 14);
  const std::string table1 = report([&](OutputFile& out) { write_table1(p, removed, out); });
  EXPECT_EQ(report([&](OutputFile& out) { write_table1(p, removed, out, &run.pool); }), table1);
  EXPECT_NE(table1.find("\r\n"), std::string::npos);
  const std::string branches =
      report([&](OutputFile& out) { write_misplaced_branches(p, check, out); });
  EXPECT_EQ(report([&](OutputFile& out) { write_misplaced_branches(p, check, out, &run.pool); }),
            branches);
}

}  // namespace
}  // namespace matriline
