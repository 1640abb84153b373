// The lineage of every individual: a hand-worked table with a tie and a
// clan that nobody sequenced, and the inferred line haplotypes against a
// plain enumeration of every least-cost explanation on random pedigrees,
// over every individual under exact comparison and over the clans' trees
// under the models.
#include "analysis/lineage_inference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/lineages_table.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

Lineages lineages_of(SteppedRun& run, const HaplotypeRelation& relation = {}) {
  LineStates states;
  diagnose_breaks(run.pedigree, run.forest(), relation, &states);
  return infer_lineages(run.pedigree, run.forest(), std::move(states));
}

std::string table_of(const Pedigree& p, const Lineages& l,
                     const std::vector<std::string_view>& names = {}) {
  std::string bytes;
  OutputFile out;
  out.attach(&bytes, "\"lineages.tsv\"", LineEnd::lf);
  WorkerPool pool(0);
  write_lineages_table(p, l, names, pool, out);
  out.flush();
  return bytes;
}

// 4's B against her sisters' A: her sample, or as cheaply the link above
// her, so her daughter 5 is A or B; 8 and 9 hang below 3 and carry A; 6
// and 7 form a clan without a sequenced member; 10 and 11 are each other's
// mother, with 12 below them.
TEST(Lineages, HandWorkedTable) {
  SteppedRun run(
      "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nS,4,0,1,B\r\nD,5,0,4\r\nX,6,0,0\r\nY,7,0,6\r\n"
      "U,8,0,3\r\nV,9,0,8\r\nC,10,0,11\r\nC,11,0,10\r\nE,12,0,11\r\n");
  const Lineages l = lineages_of(run);
  EXPECT_EQ(table_of(run.pedigree, l, {"", "G", "", "", "", "D"}),
            std::string(lineages_header) +
                "\n"
                "1\tG\t\t1\t\tA\tcertain\t1\n"
                "2\t\t1\t1\tA\tA\tobserved\t1\n"
                "3\t\t1\t1\tA\tA\tobserved\t1\n"
                "4\t\t1\t1\tB\tA,B\tobserved\t2\n"
                "5\tD\t4\t1\t\tA,B\tambiguous\t2\n"
                "6\t\t\t6\t\t\tnone\t3\n"
                "7\t\t6\t6\t\t\tnone\t3\n"
                "8\t\t3\t1\t\tA\tcertain\t1\n"
                "9\t\t8\t1\t\tA\tcertain\t1\n"
                "10\t\t11\t\t\t\tnone\t\n"
                "11\t\t10\t\t\t\tnone\t\n"
                "12\t\t11\t\t\t\tnone\t\n");
}

// A wrong mother above a bracket of three links (12, 7 and 10 unsequenced
// between 3 and 11): the mothers inside it can carry either side's
// haplotype, the ones below the lower end carry B for certain.
TEST(Lineages, MothersInsideABracketCarryEitherSide) {
  SteppedRun run(
      "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nU,12,0,3\r\nX,7,0,12\r\nD,8,0,7,B\r\nD,9,0,7,B\r\n"
      "U,10,0,7\r\nD,11,0,10,B\r\nK,13,0,11\r\n");
  const Lineages l = lineages_of(run);
  EXPECT_EQ(table_of(run.pedigree, l), std::string(lineages_header) +
                                           "\n"
                                           "1\t\t\t1\t\tA\tcertain\t1\n"
                                           "2\t\t1\t1\tA\tA\tobserved\t1\n"
                                           "3\t\t1\t1\tA\tA\tobserved\t1\n"
                                           "12\t\t3\t1\t\tA,B\tambiguous\t2\n"
                                           "7\t\t12\t1\t\tB\tcertain\t3\n"
                                           "8\t\t7\t1\tB\tB\tobserved\t3\n"
                                           "9\t\t7\t1\tB\tB\tobserved\t3\n"
                                           "10\t\t7\t1\t\tB\tcertain\t3\n"
                                           "11\t\t10\t1\tB\tB\tobserved\t3\n"
                                           "13\t\t11\t1\t\tB\tcertain\t3\n");
}

// Sites of one clan for the enumeration: each with the site above it (or
// -1) and its sample's code (or -1).
struct Site {
  std::int32_t unit;
  std::int64_t above;
  std::int32_t sample;
};

// Per site, the line haplotypes that some least-cost choice gives it, by
// trying every choice; empty when there are too many.
std::vector<std::set<std::int32_t>> states_by_enumeration(const std::vector<Site>& sites,
                                                          const std::vector<std::int32_t>& codes,
                                                          const HaplotypeRelation& relation) {
  double tries = 1;
  for (std::size_t i = 0; i < sites.size(); ++i) tries *= static_cast<double>(codes.size());
  if (tries > 50000) return {};
  std::vector<std::size_t> pick(sites.size(), 0);
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  std::vector<std::set<std::int32_t>> least(sites.size());
  while (true) {
    std::int64_t cost = 0;
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const std::int32_t line = codes[pick[i]];
      if (sites[i].above >= 0 &&
          relation.conflict(codes[pick[static_cast<std::size_t>(sites[i].above)]], line))
        ++cost;
      if (sites[i].sample >= 0 && relation.conflict(sites[i].sample, line)) ++cost;
    }
    if (cost < best) {
      best = cost;
      for (auto& s : least) s.clear();
    }
    if (cost == best)
      for (std::size_t i = 0; i < sites.size(); ++i) least[i].insert(codes[pick[i]]);
    std::size_t i = 0;
    while (i < pick.size() && ++pick[i] == codes.size()) pick[i++] = 0;
    if (i == pick.size()) break;
  }
  return least;
}

std::set<std::int32_t> inferred(const Lineages& l, std::int32_t unit) {
  const std::int32_t set = l.set_of[static_cast<std::size_t>(unit)];
  if (set < 0) return {};
  return {l.states.set_codes(set), l.states.set_codes(set) + l.states.set_size(set)};
}

// Every individual of every clan with a sequenced member is a site, under
// exact comparison: the inference, a certain state and the lineages agree
// with the least-cost choices over the whole pedigree.
TEST(Lineages, EveryIndividualAgreesWithAPlainEnumeration) {
  fixtures::PedigreeShape shape;
  shape.max_records = 9;
  shape.clans = 2;
  shape.error_percent = 35;
  shape.syntax_noise = false;
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 600; ++seed) {
    SteppedRun run(fixtures::random_pedigree(seed, shape));
    const Pedigree& p = run.pedigree;
    if (run.forest_unless_cycle() == nullptr) continue;
    const Lineages l = lineages_of(run);
    std::map<std::int32_t, std::vector<Site>> clans;
    std::map<std::int32_t, std::set<std::int32_t>> codes;
    std::unordered_map<std::int32_t, std::size_t> at;
    // Units in order, so that a mother comes first: not so in general, so
    // the site above is set once every site is known.
    for (std::int32_t u = 1; u < p.unit_count; ++u) {
      const std::int32_t top = l.clan[static_cast<std::size_t>(u)];
      if (top == 0) continue;
      const std::int32_t code = p.haplotype_table[u] != no_haplotype ? p.haplotype_table[u] : -1;
      at[u] = clans[top].size();
      clans[top].push_back({u, -1, code});
      if (code >= 0) codes[top].insert(code);
    }
    bool counted = false;
    for (auto& [top, sites] : clans) {
      for (Site& s : sites)
        if (p.mother_table[s.unit] != 0)
          s.above = static_cast<std::int64_t>(at[p.mother_table[s.unit]]);
      if (codes[top].empty()) {
        for (const Site& s : sites) {
          EXPECT_EQ(l.certainty(p, s.unit), Certainty::none) << "seed " << seed;
          EXPECT_EQ(l.lineage[static_cast<std::size_t>(s.unit)],
                    l.lineage[static_cast<std::size_t>(top)]);
        }
        continue;
      }
      const std::vector<std::int32_t> clan_codes(codes[top].begin(), codes[top].end());
      const auto least = states_by_enumeration(sites, clan_codes, HaplotypeRelation());
      if (least.empty()) continue;
      counted = true;
      for (std::size_t i = 0; i < sites.size(); ++i) {
        const std::int32_t u = sites[i].unit;
        EXPECT_EQ(inferred(l, u), least[i]) << "seed " << seed << " unit " << u;
        if (p.haplotype_table[u] == no_haplotype) {
          EXPECT_EQ(l.certainty(p, u),
                    least[i].size() == 1 ? Certainty::certain : Certainty::ambiguous);
        }
        const std::int32_t m = p.mother_table[u];
        if (m != 0) {
          EXPECT_EQ(
              l.lineage[static_cast<std::size_t>(u)] == l.lineage[static_cast<std::size_t>(m)],
              inferred(l, u) == inferred(l, m))
              << "seed " << seed << " unit " << u;
        }
      }
    }
    compared += counted ? 1 : 0;
  }
  EXPECT_GT(compared, 150);
}

// Under the models, a change costs only where the two sides conflict, and
// the states live on the clans' trees: a sequenced unit, or a relevant
// unit where two sequenced lines join, with the node above it.
TEST(Lineages, TreeNodesAgreeWithAPlainEnumerationUnderTheModels) {
  fixtures::PedigreeShape shape;
  shape.max_records = 9;
  shape.clans = 2;
  shape.error_percent = 35;
  shape.syntax_noise = false;
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SteppedRun run(fixtures::random_pedigree(seed, shape));
    const Pedigree& p = run.pedigree;
    const MaternalForest* f = run.forest_unless_cycle();
    if (f == nullptr) continue;
    for (const CompareModel model : {CompareModel::haplogroup, CompareModel::variants}) {
      ModelOptions options;
      options.model = model;
      const HaplotypeRelation relation(p, HaplotypeModel(options));
      const Lineages l = lineages_of(run, relation);
      std::unordered_map<std::int32_t, int> daughters;
      for (std::int32_t u : f->relevant())
        if (p.mother_table[u] != 0) ++daughters[p.mother_table[u]];
      std::map<std::int32_t, std::vector<Site>> clans;
      std::map<std::int32_t, std::set<std::int32_t>> codes;
      std::unordered_map<std::int32_t, std::size_t> at;
      for (std::int32_t u : f->relevant()) {  // preorder: the node above comes first
        const bool sequenced = p.haplotype_table[u] != no_haplotype;
        if (!sequenced && daughters[u] < 2) continue;
        std::vector<Site>& sites = clans[f->root_unit(u)];
        Site s{u, -1, sequenced ? p.haplotype_table[u] : -1};
        for (std::int32_t m = p.mother_table[u]; m != 0; m = p.mother_table[m])
          if (at.count(m) != 0) {
            s.above = static_cast<std::int64_t>(at[m]);
            break;
          }
        at[u] = sites.size();
        sites.push_back(s);
        if (sequenced) codes[f->root_unit(u)].insert(s.sample);
      }
      for (auto& [top, sites] : clans) {
        const std::vector<std::int32_t> clan_codes(codes[top].begin(), codes[top].end());
        const auto least = states_by_enumeration(sites, clan_codes, relation);
        if (least.empty()) continue;
        ++compared;
        for (std::size_t i = 0; i < sites.size(); ++i)
          EXPECT_EQ(inferred(l, sites[i].unit), least[i])
              << "seed " << seed << " model " << static_cast<int>(model) << " unit "
              << sites[i].unit;
      }
    }
  }
  EXPECT_GT(compared, 150);
}

}  // namespace
}  // namespace matriline
