// Counts per clan and haplotype against the plain visit of every pair:
// conflict counts, counters, pruning and the conflicting pairs.
#include "analysis/clan_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pairs.hpp"
#include "analysis/conflict_pruning.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"
#include "support/visited_pairs.hpp"

namespace matriline {
namespace {

// Small clans of few haplotypes whose members are often sampled two or
// three times, so that ties, multiplicities and the duplicate rule meet.
std::string sampled_often(std::uint32_t seed) {
  std::mt19937 draw(seed);
  auto below = [&](std::uint32_t n) { return draw() % n; };
  std::string text;
  const std::uint32_t mothers = 2 + below(6);
  for (std::uint32_t m = 0; m < mothers; ++m)
    text += "M," + std::to_string(1000 + m) + ",0," +
            (below(3) == 0 ? "0" : std::to_string(2000 + below(2))) + "\r";
  const std::uint32_t records = 4 + below(40);
  for (std::uint32_t r = 0; r < records; ++r) {
    const std::uint32_t id = 1 + below(records / 2 + 2);
    const std::uint32_t mother = 1000 + (id * 7) % mothers;
    text += "S," + std::to_string(id) + ",0," + std::to_string(mother) + ",H" +
            std::to_string((id * 13 + (below(4) == 0 ? 1 : 0)) % 3) + "\r";
  }
  return text;
}

// What must agree for one pedigree; "" when it does. Under a model the
// run's relation must first give what the model gives for every two
// strings, read each time anew.
std::string compare_counts(const std::string& bytes, const ModelOptions& options = {}) {
  test_support::SteppedRun run(bytes);
  const HaplotypeModel model(options);
  if (!model.is_exact()) {
    run.relation = HaplotypeRelation(run.pedigree, model);
    const std::vector<std::string>& strings = run.pedigree.haplotype_strings;
    for (std::size_t a = 0; a < strings.size(); ++a)
      for (std::size_t b = 0; b < strings.size(); ++b)
        if (run.relation.between(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)) !=
            model.compare(strings[a], strings[b]))
          return "relation of \"" + strings[a] + "\" and \"" + strings[b] + "\"";
  }
  try {
    run.forest();
  } catch (const RunError&) {
    return "";
  }
  const Pedigree& pedigree = run.pedigree;
  const test_support::VisitedPairs plain = test_support::visit_pairs(pedigree, run.relation);
  const Comparison& visited = plain.comparison;
  const Pruning pruned =
      test_support::prune_by_partners(pedigree, visited.conflict_count, plain.conflict_partners);
  const ClanCounts& counts = run.counts();
  const Comparison& counted = run.compare();
  if (counted.error_count != visited.error_count) return "error_count";
  if (counted.common_ancestor_count != visited.common_ancestor_count)
    return "common_ancestor_count";
  if (counted.max_conflicts != visited.max_conflicts) return "max_conflicts";
  if (counted.modelled != visited.modelled ||
      counted.unresolved_count != visited.unresolved_count ||
      counted.unresolved_at != visited.unresolved_at)
    return "unresolved pairs";
  for (std::int32_t u = 0; u < pedigree.unit_count; ++u) {
    if (counted.conflict_count[u] != visited.conflict_count[u])
      return "conflict_count of " + pedigree.id_text(u);
    if (counted.informative_node[u] != visited.informative_node[u])
      return "informative_node of " + pedigree.id_text(u);
  }
  const std::size_t h = pedigree.h_list.size();
  if (counts.modelled())
    for (std::size_t p = 0; p < h; ++p)
      for (std::size_t q = 0; q < h; ++q)
        if (counts.clan[p] == counts.clan[q] &&
            counts.relation.between(counts.group[p], counts.group[q]) !=
                run.relation.between(pedigree.haplotype_table[pedigree.h_list[p]],
                                     pedigree.haplotype_table[pedigree.h_list[q]]))
          return "groups of positions " + std::to_string(p) + " and " + std::to_string(q);
  std::vector<std::int32_t> partners;
  for (std::size_t p = 0; p < h; ++p) {
    counts.list_partners(static_cast<std::int64_t>(p), partners);
    if (partners != plain.conflict_partners[p]) return "partners of position " + std::to_string(p);
  }
  const Pruning& by_counts = run.prune();
  if (by_counts.misplaced != pruned.misplaced) return "removal order";
  if (by_counts.open_at_removal != pruned.open_at_removal) return "open counts at removal";
  if (by_counts.first_removed_id != pruned.first_removed_id ||
      by_counts.first_removed_set != pruned.first_removed_set)
    return "first removed";
  // The units tied with each removal, as --verdicts keeps them.
  PruningOptions with_ties;
  with_ties.ties = true;
  const Pruning tied = prune_conflicts(pedigree, counts, {}, with_ties);
  const Pruning tied_plain = test_support::prune_by_partners(pedigree, visited.conflict_count,
                                                             plain.conflict_partners, with_ties);
  if (tied.misplaced != pruned.misplaced || tied.tied_with != tied_plain.tied_with ||
      tied.more_tied != tied_plain.more_tied)
    return "ties";
  // Every conflicting pair with its first common ancestor and weight, as the
  // forest's pair queries give them.
  const ConflictPairs conflicts(pedigree, run.forest(), counts);
  std::vector<ConflictPair> found;
  ConflictPairs::Line line;
  std::int64_t listed = 0;
  for (std::size_t j = 0; j < h; ++j) {
    conflicts.after(static_cast<std::int64_t>(j), found, line);
    // The unresolved pairs, listed beside the conflicts, are checked by the
    // listing's own tests.
    std::erase_if(found, [](const ConflictPair& pair) { return pair.unresolved; });
    std::vector<std::int32_t> later;
    for (std::int32_t k : plain.conflict_partners[j])
      if (k > static_cast<std::int32_t>(j)) later.push_back(k);
    if (found.size() != later.size()) return "conflicts after position " + std::to_string(j);
    for (std::size_t i = 0; i < found.size(); ++i) {
      const std::int32_t a = pedigree.h_list[j];
      const std::int32_t b = pedigree.h_list[found[i].k];
      const std::int32_t ancestor = run.forest().common_ancestor(a, b);
      if (found[i].k != later[i] || line.unit[static_cast<std::size_t>(found[i].up)] != ancestor ||
          found[i].weight !=
              run.forest().depth(a) + run.forest().depth(b) - 2 * run.forest().depth(ancestor))
        return "pair " + std::to_string(j) + "," + std::to_string(found[i].k);
    }
    listed += static_cast<std::int64_t>(found.size());
  }
  if (listed != visited.error_count) return "number of conflicting pairs";
  return "";
}

TEST(ClanCounts, AgreeWithVisitedPairsOnOftenSampledClans) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    const std::string bytes = sampled_often(seed);
    EXPECT_EQ(compare_counts(bytes), "")
        << "seed " << seed << " input \"" << fixtures::escaped(bytes) << "\"";
  }
}

TEST(ClanCounts, AgreeWithVisitedPairsOnRandomPedigrees) {
  fixtures::PedigreeShape shape;
  for (std::uint32_t seed = 7001; seed <= 7200; ++seed)
    EXPECT_EQ(compare_counts(fixtures::random_pedigree(seed, shape)), "") << "seed " << seed;
  shape.dense_conflicts = true;
  for (std::uint32_t seed = 8001; seed <= 8040; ++seed)
    EXPECT_EQ(compare_counts(fixtures::random_pedigree(seed, shape)), "") << "seed " << seed;
}

// Small clans whose records carry strings from `pool`, many of them
// repeated: founders, daughters and granddaughters, some records sampled
// twice, some founders without a mother record.
std::string clans_from_pool(std::mt19937& draw, const std::vector<std::string>& pool,
                            std::uint32_t records) {
  auto below = [&](std::uint32_t n) { return draw() % n; };
  std::string text;
  const std::uint32_t founders = 1 + below(4);
  for (std::uint32_t f = 0; f < founders; ++f) text += "F," + std::to_string(1000 + f) + ",0,0\r";
  for (std::uint32_t r = 0; r < records; ++r) {
    const std::uint32_t id = 10 + r;
    const std::uint32_t mother = r > 2 && below(3) == 0 ? 10 + below(r) : 1000 + below(founders);
    std::string line = "S," + std::to_string(id) + ",0," + std::to_string(mother);
    if (below(8) != 0) line += "," + pool[below(static_cast<std::uint32_t>(pool.size()))];
    text += line + "\r";
    if (below(10) == 0) text += line + "\r";
  }
  return text;
}

// Labels of up to four segments over few letters and digits, with the
// endings the comparable label drops, and texts without a label.
std::vector<std::string> label_pool(std::mt19937& draw) {
  auto below = [&](std::uint32_t n) { return draw() % n; };
  const char* letters[] = {"H", "J", "HV", "a", "b", "L"};
  const char* digits[] = {"1", "2", "10", "3"};
  const char* endings[] = {"", "", "", "*", "+152", "'b", "a'c"};
  std::vector<std::string> pool;
  const std::uint32_t n = 3 + below(12);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (below(12) == 0) {
      pool.push_back(below(2) == 0 ? "?" : "12");
      continue;
    }
    std::string label = letters[below(3)];
    const std::uint32_t segments = below(4);
    for (std::uint32_t s = 0; s < segments; ++s)
      label += s % 2 == 0 ? digits[below(4)] : letters[3 + below(2)];
    label += endings[below(7)];
    pool.push_back(label);
  }
  return pool;
}

// Lists over few positions and bases: reordered and repeated positions,
// ambiguity codes, insertions, ignored length variants and unread tokens.
std::vector<std::string> variant_pool(std::mt19937& draw, bool ambiguous) {
  auto below = [&](std::uint32_t n) { return draw() % n; };
  const char* positions[] = {"73", "150", "263", "16126", "315.1", "309", "523", "16169"};
  const char* bases[] = {"A", "C", "G", "T", "d", "G", "A", "Y", "N"};
  std::vector<std::string> pool;
  const std::uint32_t n = 3 + below(14);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string list;
    const std::uint32_t entries = below(6);
    for (std::uint32_t e = 0; e < entries; ++e) {
      if (!list.empty()) list += below(2) == 0 ? " " : ",";
      if (below(20) == 0) {
        list += below(2) == 0 ? "H1" : "xx";
        continue;
      }
      list += positions[below(8)];
      list += bases[below(ambiguous ? 9 : 7)];
    }
    pool.push_back(list);
  }
  return pool;
}

// The counts under each model against the plain visit on many small clans:
// ties, nested and repeated labels, trees that make the nesting no forest
// (a label under two lines, a cycle), depths; lists within 0 to 5
// differences, with and without ambiguity codes.
TEST(ClanCounts, AgreeWithVisitedPairsUnderTheModels) {
  int failures = 0;
  for (std::uint32_t seed = 1; seed <= 600 && failures < 3; ++seed) {
    std::mt19937 draw(seed);
    ModelOptions options;
    std::vector<std::string> pool;
    if (seed % 2 == 0) {
      options.model = CompareModel::haplogroup;
      pool = label_pool(draw);
      const std::uint32_t rows = draw() % 5;
      for (std::uint32_t t = 0; t < rows; ++t)
        options.tree.emplace_back(pool[draw() % pool.size()], pool[draw() % pool.size()]);
      if (seed % 6 == 0) options.tree.emplace_back("HV", "J");
      if (seed % 10 == 0) options.haplogroup_depth = 1 + static_cast<std::int32_t>(draw() % 3);
    } else {
      options.model = CompareModel::variants;
      pool = variant_pool(draw, seed % 3 == 0);
      options.max_differences = static_cast<std::int32_t>(seed / 2 % 4);
      if (seed % 25 == 1) options.max_differences = 5;
    }
    const std::string bytes = clans_from_pool(draw, pool, 4 + draw() % 40);
    const std::string difference = compare_counts(bytes, options);
    if (difference.empty()) continue;
    ++failures;
    ADD_FAILURE() << "seed " << seed << ": " << difference << "\n" << fixtures::escaped(bytes);
  }
}

// Clans of many lists that share most of their entries, so that many lists
// share one key: one background and one, two or three entries of their own,
// under 1 to 3 differences.
TEST(ClanCounts, AgreeWithVisitedPairsOnListsSharingKeys) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 draw(seed);
    std::vector<std::string> pool;
    for (int i = 0; i < 160; ++i) {
      std::string list = "73G,263G,750G";
      const std::uint32_t own = draw() % 4;
      for (std::uint32_t e = 0; e < own; ++e)
        list += "," + std::to_string(1000 + draw() % 30) + "ACGT"[draw() % 4];
      pool.push_back(list);
    }
    ModelOptions options;
    options.model = CompareModel::variants;
    options.max_differences = 1 + static_cast<std::int32_t>(seed % 3);
    const std::string bytes = clans_from_pool(draw, pool, 300);
    EXPECT_EQ(compare_counts(bytes, options), "") << "seed " << seed;
  }
}

// Enough sequenced records for the counts to be made in shares: the counts
// against a plain tally by founder and haplotype, and the pruning against
// the plain pruning over the partner lists.
TEST(ClanCounts, AgreeInSharesOnManyRecords) {
  std::mt19937 draw(91);
  const int founders = 300;
  std::string text;
  for (int f = 0; f < founders; ++f) text += "F," + std::to_string(1000000 + f) + ",0,0\r";
  struct Record {
    int founder, code;
  };
  std::map<int, Record> by_id;
  std::vector<int> ids;
  for (int i = 0; i < 70000; ++i) {
    const int id = draw() % 100 == 0 && !ids.empty() ? ids[draw() % ids.size()] : 10 + i;
    if (!by_id.contains(id)) {
      const int founder = static_cast<int>(draw() % founders);
      const int code = draw() % 50 == 0 ? static_cast<int>(draw() % 40) : founder % 40;
      by_id[id] = {founder, code};
    }
    ids.push_back(id);
    const Record& r = by_id[id];
    text += "D," + std::to_string(id) + ",0," + std::to_string(1000000 + r.founder) + ",H" +
            std::to_string(r.code) + "\r";
  }
  test_support::SteppedRun run(text);
  const Pedigree& pedigree = run.pedigree;
  ASSERT_EQ(pedigree.h_list.size(), 70000u);
  const ClanCounts& counts = run.counts();
  const Comparison counted = count_conflicts(pedigree, run.forest(), counts, run.pool);

  std::map<int, std::map<int, std::int64_t>> records;  // founder -> code -> records
  std::map<int, std::int64_t> in_clan;
  std::map<int, std::int64_t> samples;  // records per ID
  for (const int id : ids) {
    ++samples[id];
    ++records[by_id[id].founder][by_id[id].code];
    ++in_clan[by_id[id].founder];
  }
  std::int64_t errors = 0;
  std::int64_t common = 0;
  for (const auto& [founder, n] : in_clan) {
    common += n * (n - 1) / 2;
    for (const auto& [code, m] : records[founder]) errors += m * (n - m);
  }
  EXPECT_EQ(counted.error_count, errors / 2);
  EXPECT_EQ(counted.common_ancestor_count, common);
  std::int64_t most = 0;
  for (const auto& [id, r] : by_id) {
    const std::int32_t unit = pedigree.id_index.find(id);
    const std::int64_t expected = samples[id] * (in_clan[r.founder] - records[r.founder][r.code]);
    EXPECT_EQ(counted.conflict_count[unit], expected) << "ID " << id;
    most = std::max(most, expected);
    if (counted.conflict_count[unit] != expected) break;
  }
  EXPECT_EQ(counted.max_conflicts, most);

  test_support::PartnerLists listed(pedigree.h_list.size());
  for (std::size_t p = 0; p < pedigree.h_list.size(); ++p)
    counts.list_partners(static_cast<std::int64_t>(p), listed[p]);
  const Pruning by_pairs =
      test_support::prune_by_partners(pedigree, counted.conflict_count, listed);
  const Pruning by_counts = prune_conflicts(pedigree, counts);
  EXPECT_GT(by_pairs.removed_count, 500);
  EXPECT_EQ(by_counts.misplaced, by_pairs.misplaced);
  EXPECT_EQ(by_counts.open_at_removal, by_pairs.open_at_removal);
}

// A clan's groups and the partner walk over runs of one group.
TEST(ClanCounts, GroupsAndPartnersOfOneClan) {
  // Positions 0-5 in one clan under 1 (codes A A B A B C), 6 alone.
  test_support::SteppedRun run(
      "S,11,0,1,A\rS,12,0,1,A\rS,13,0,1,B\rS,14,0,1,A\rS,15,0,1,B\rS,16,0,1,C\rS,17,0,0,A\r");
  const ClanCounts& counts = run.counts();
  EXPECT_EQ(counts.clan, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(counts.group, (std::vector<std::int32_t>{0, 0, 1, 0, 1, 2, 3}));
  EXPECT_EQ(counts.group_size, (std::vector<std::int32_t>{3, 2, 1, 1}));
  EXPECT_EQ(counts.run_end, (std::vector<std::int32_t>{2, 2, 3, 4, 5, 6, 7}));
  std::vector<std::int32_t> partners;
  counts.list_partners(0, partners);
  EXPECT_EQ(partners, (std::vector<std::int32_t>{2, 4, 5}));
  counts.list_partners(4, partners);
  EXPECT_EQ(partners, (std::vector<std::int32_t>{0, 1, 3, 5}));
  EXPECT_EQ(counts.partners_after(1), 3);
  EXPECT_EQ(counts.partners_after(4), 1);
  EXPECT_EQ(counts.partners(6), 0);
}

}  // namespace
}  // namespace matriline
