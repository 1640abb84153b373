// The diagnosis by parsimony: hand-worked trees as whole TSV tables, a deep
// line, and the fast solver and its alternatives against a plain
// enumeration of every least-cost explanation on random pedigrees.
#include "analysis/break_diagnosis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/breaks_table.hpp"
#include "report/tsv_text.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

const std::string header =
    "kind\tclan\tabove\tbelow\ttransmissions\tupper_haplotype\tlower_haplotype\t"
    "sequenced_above\tsequenced_below\talternatives\tcandidate_mothers\tcandidate_count\n";

std::string table_of(const Pedigree& p, const BreakDiagnosis& d,
                     std::optional<double> rate = std::nullopt) {
  std::string bytes;
  OutputFile out;
  out.attach(&bytes, "\"breaks.tsv\"", LineEnd::lf);
  write_breaks_table(p, d, rate, out);
  out.flush();
  return bytes;
}

struct TreeCase {
  const char* name;
  const char* pedigree;
  const char* rows;  // after the header
};

// Each worked by hand; "G" is an unsequenced grandmother at the clan's top.
const TreeCase tree_cases[] = {
    // Two sisters carry A, the third B: her sample, or as cheaply a change
    // on the link above her, the lone record below it.
    {"SwappedLeaf", "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nS,4,0,1,B\r\n",
     "sample\t1\t\t4\t\tA\tB\t2\t1\tlink:4\t\t\n"},
    // The mother's B against her two daughters' A and her sister's A: her
    // sample, not the three links.
    {"SwappedMotherWithDaughters",
     "G,1,0,0\r\nS,2,0,1,A\r\nM,3,0,1,B\r\nD,4,0,3,A\r\nD,5,0,3,A\r\n",
     "sample\t1\t\t3\t\tA\tB\t1\t3\t\t\t\n"},
    // 7 was recorded as the daughter of 12, a daughter of 3; 7 and her
    // daughters (one through an unsequenced mother, 10) carry B. The
    // change lies on 3->12 or 12->7: the bracket spans both.
    {"WrongMotherAboveDaughters",
     "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nU,12,0,3\r\nX,7,0,12\r\nD,8,0,7,B\r\nD,9,0,7,B\r\n"
     "U,10,0,7\r\nD,11,0,10,B\r\n",
     "link\t1\t3\t7\t2\tA\tB\t2\t3\t\t\t\n"},
    // One sister A, one B: either could be the mix-up, or the link above
    // either. The first met haplotype is taken for the line, and the other
    // explanations are named.
    {"Tie", "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,B\r\n",
     "sample\t1\t\t3\t\tA\tB\t1\t1\tlink:2,2,link:3\t\t\n"},
    // The worked example: 13's H2 against 11 and 12's H1 under 5. Equally,
    // the line carries H2 and changes on the link to 5, or it changes on
    // the links above 13.
    {"WorkedExample",
     "Daughter,11,0,5,H1\r\nDaughter,12,0,5,H1\r\nDaughter,13,0,6,H2\r\nMother,5,0,1\r\n"
     "Mother,6,0,1\r\nGrandmother,1,0,0\r\nUnrelated,14,0,0,H1\r\n",
     "sample\t1\t\t13\t\tH1\tH2\t2\t1\tlink:5,link:13\t\t\n"},
    // Two daughters of 4 differ from the rest in two ways: the change into
    // 4 goes to B or to C at equal cost, and either way one daughter's
    // sample is off; each lone daughter's sample can be a link instead,
    // also in the explanation that takes C.
    {"TieBelowALink",
     "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nX,4,0,1\r\nD,5,0,4,B\r\nD,6,0,4,B\r\n"
     "D,7,0,4,C\r\nD,8,0,4,C\r\n",
     "link\t1\t1\t4\t1\tA\tB\t2\t4\t\t\t\n"
     "sample\t1\t\t7\t\tB\tC\t5\t1\tlink:5,5,link:6,6,link:7\t\t\n"
     "sample\t1\t\t8\t\tB\tC\t5\t1\tlink:5,5,link:6,6,link:8\t\t\n"},
    // A daughter sequenced below her own sequenced mother, both B, under
    // an A line: a link, since two records change together.
    {"TwoGenerationsChanged", "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nX,4,0,1,B\r\nD,5,0,4,B\r\n",
     "link\t1\t1\t4\t1\tA\tB\t2\t2\t\t\t\n"},
    // Consistent clans give no row; clans come in order of their top's
    // unit: 20's (unit 2) before 1's (unit 5).
    {"ClansInOrder",
     "S,21,0,20,Q\r\nS,22,0,20,R\r\nG,20,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nS,4,0,1,B\r\n"
     "H,30,0,0,Z\r\nH,31,0,30,Z\r\n",
     "sample\t20\t\t22\t\tQ\tR\t1\t1\tlink:21,21,link:22\t\t\n"
     "sample\t1\t\t4\t\tA\tB\t2\t1\tlink:4\t\t\n"},
};

class TreeCases : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeCases, GiveTheHandWorkedTable) {
  SteppedRun run(GetParam().pedigree);
  const BreakDiagnosis d = diagnose_breaks(run.pedigree, run.forest());
  EXPECT_EQ(table_of(run.pedigree, d), header + GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(, TreeCases, ::testing::ValuesIn(tree_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BreakDiagnosis, MutationRateGivesTheExpectedMutationsOfEachBracket) {
  SteppedRun run(tree_cases[2].pedigree);
  const BreakDiagnosis d = diagnose_breaks(run.pedigree, run.forest());
  std::string with_rate = header;
  with_rate.insert(with_rate.size() - 1, "\texpected_mutations");
  EXPECT_EQ(table_of(run.pedigree, d, 0.015),
            with_rate + "link\t1\t3\t7\t2\tA\tB\t2\t3\t\t\t\t0.03\n");
  SteppedRun tie(tree_cases[3].pedigree);
  EXPECT_EQ(table_of(tie.pedigree, diagnose_breaks(tie.pedigree, tie.forest()), 0.015),
            with_rate + "sample\t1\t\t3\t\tA\tB\t1\t1\tlink:2,2,link:3\t\t\t\n");
}

TEST(BreakDiagnosis, TextFieldsCannotSplitARow) {
  SteppedRun run("G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nS,4,0,1,\"B\"\r\n");
  EXPECT_EQ(table_of(run.pedigree, diagnose_breaks(run.pedigree, run.forest())),
            header + "sample\t1\t\t4\t\tA\t'B'\t2\t1\tlink:4\t\t\n");
  TextBlock row;
  add_tsv_text(row, std::string_view("a\tb\rc\nd\"e", 9));
  EXPECT_EQ(row.bytes(), "a b c d'e");
}

TEST(BreakDiagnosis, FindingsNameEachSequencedUnitsEventsAndEqualAncestors) {
  // 3 B above 4 B above 5 B, under an A line: one link into 3; 5 has two
  // equal ancestors, 4 one.
  SteppedRun run("G,1,0,0\r\nS,2,0,1,A\r\nS,6,0,1,A\r\nX,3,0,1,B\r\nD,4,0,3,B\r\nE,5,0,4,B\r\n");
  const BreakDiagnosis d = diagnose_breaks(run.pedigree, run.forest());
  ASSERT_EQ(d.events.size(), 1u);
  const auto unit = [&](std::int32_t id) { return run.pedigree.id_index.find(id); };
  for (std::int32_t id : {3, 4, 5}) {
    const UnitFinding* f = d.finding(unit(id));
    ASSERT_NE(f, nullptr) << id;
    EXPECT_EQ(f->link, 0) << id;
    EXPECT_EQ(f->sample, -1) << id;
    EXPECT_EQ(f->clan, unit(1));
    EXPECT_EQ(f->equal_ancestors, id - 3) << id;
  }
  EXPECT_EQ(d.finding(unit(2))->link, -1);
  EXPECT_EQ(d.finding(unit(1)), nullptr);
}

TEST(BreakDiagnosis, DeepLinesNeedNoRecursion) {
  // 100 000 generations of unsequenced mothers between a sample and the
  // top, and a sister line: one bracket over the whole line.
  const int depth = 100000;
  std::string text = "Top,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\n";
  for (int i = 0; i < depth; ++i)
    text += "U," + std::to_string(10 + i) + ",0," + std::to_string(i == 0 ? 1 : 9 + i) + "\r\n";
  text += "L," + std::to_string(10 + depth) + ",0," + std::to_string(9 + depth) + ",B\r\n";
  text += "L," + std::to_string(11 + depth) + ",0," + std::to_string(9 + depth) + ",B\r\n";
  SteppedRun run(text);
  const BreakDiagnosis d = diagnose_breaks(run.pedigree, run.forest());
  EXPECT_EQ(table_of(run.pedigree, d), header + "link\t1\t1\t" + std::to_string(9 + depth) + "\t" +
                                           std::to_string(depth) + "\tA\tB\t2\t2\t\t\t\n");
}

// The plain answer: the least number of events over every choice of line
// haplotypes for the relevant units of each clan, tried one by one; a link
// or a sample is an event where `relation` says its two sides conflict.
std::int64_t fewest_events_by_enumeration(const Pedigree& p, const MaternalForest& f,
                                          const HaplotypeRelation& relation) {
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> clans;
  for (std::int32_t u : f.relevant()) clans[f.root_unit(u)].push_back(u);
  std::int64_t total = 0;
  for (auto& [root, units] : clans) {
    std::vector<std::int32_t> codes;
    for (std::int32_t u : units)
      if (p.haplotype_table[u] != no_haplotype) codes.push_back(p.haplotype_table[u]);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    std::unordered_map<std::int32_t, std::size_t> at;
    for (std::size_t i = 0; i < units.size(); ++i) at[units[i]] = i;
    double tries = 1;
    for (std::size_t i = 0; i < units.size(); ++i) tries *= static_cast<double>(codes.size());
    if (tries > 20000) return -1;
    std::vector<std::size_t> pick(units.size(), 0);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    while (true) {
      std::int64_t cost = 0;
      for (std::size_t i = 0; i < units.size(); ++i) {
        const std::int32_t u = units[i];
        const std::int32_t line = codes[pick[i]];
        if (p.haplotype_table[u] != no_haplotype && relation.conflict(p.haplotype_table[u], line))
          ++cost;
        const std::int32_t m = p.mother_table[u];
        if (m != 0 && relation.conflict(codes[pick[at[m]]], line)) ++cost;
      }
      best = std::min(best, cost);
      std::size_t i = 0;
      while (i < pick.size() && ++pick[i] == codes.size()) pick[i++] = 0;
      if (i == pick.size()) break;
    }
    total += best;
  }
  return total;
}

TEST(BreakDiagnosis, FewestEventsAgreeWithAPlainEnumeration) {
  fixtures::PedigreeShape shape;
  shape.max_records = 9;
  shape.clans = 2;
  shape.error_percent = 35;
  shape.syntax_noise = false;
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SteppedRun run(fixtures::random_pedigree(seed, shape));
    const Pedigree& p = run.pedigree;
    const MaternalForest* forest = run.forest_unless_cycle();
    if (forest == nullptr) continue;
    // Keep the enumeration small: few relevant units per clan.
    if (forest->relevant().size() > 9) continue;
    // The exact solver, and the solver for any relation under the models.
    bool counted = false;
    for (const CompareModel model :
         {CompareModel::exact, CompareModel::haplogroup, CompareModel::variants}) {
      ModelOptions options;
      options.model = model;
      const HaplotypeRelation relation(p, HaplotypeModel(options));
      const std::int64_t plain = fewest_events_by_enumeration(p, *forest, relation);
      if (plain < 0) continue;
      counted = true;
      const BreakDiagnosis found = diagnose_breaks(p, *forest, relation);
      EXPECT_EQ(static_cast<std::int64_t>(found.events.size()), plain)
          << "seed " << seed << " model " << static_cast<int>(model);
    }
    compared += counted ? 1 : 0;
  }
  EXPECT_GT(compared, 100);
}

// An event as the tables name it: its kind and the unit at its lower end.
struct EventKey {
  BreakKind kind;
  std::int32_t unit;
  bool operator==(const EventKey&) const = default;
  bool operator<(const EventKey& o) const {
    return unit != o.unit ? unit < o.unit : kind == BreakKind::link && o.kind == BreakKind::sample;
  }
};

// Every least-cost explanation of each clan, as its set of events, found by
// trying every choice of line haplotypes for the nodes of the clan's tree: a
// sequenced unit, or a relevant unit where two sequenced lines join. An
// unsequenced mother with one line below her only lengthens the link from
// the node above, so a change on any of those links is the one event at the
// lower node. By the clan's top unit; empty when a clan has too many
// choices to try.
std::map<std::int32_t, std::vector<std::vector<EventKey>>> explanations_by_enumeration(
    const Pedigree& p, const MaternalForest& f, const HaplotypeRelation& relation) {
  std::map<std::int32_t, std::vector<std::int32_t>> clans;
  std::unordered_map<std::int32_t, int> daughters;
  for (std::int32_t u : f.relevant())
    if (p.mother_table[u] != 0) ++daughters[p.mother_table[u]];
  const auto sequenced = [&](std::int32_t u) { return p.haplotype_table[u] != no_haplotype; };
  for (std::int32_t u : f.relevant())
    if (sequenced(u) || daughters[u] >= 2) clans[f.root_unit(u)].push_back(u);
  std::map<std::int32_t, std::vector<std::vector<EventKey>>> all;
  for (auto& [root, nodes] : clans) {
    std::unordered_map<std::int32_t, std::size_t> at;
    for (std::size_t i = 0; i < nodes.size(); ++i) at[nodes[i]] = i;
    std::vector<std::int64_t> above(nodes.size(), -1);  // the node above, or -1
    for (std::size_t i = 0; i < nodes.size(); ++i)
      for (std::int32_t m = p.mother_table[nodes[i]]; m != 0; m = p.mother_table[m])
        if (at.count(m) != 0) {
          above[i] = static_cast<std::int64_t>(at[m]);
          break;
        }
    std::vector<std::int32_t> codes;
    for (std::int32_t u : nodes)
      if (sequenced(u)) codes.push_back(p.haplotype_table[u]);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    double tries = 1;
    for (std::size_t i = 0; i < nodes.size(); ++i) tries *= static_cast<double>(codes.size());
    if (tries > 50000) return {};
    std::vector<std::size_t> pick(nodes.size(), 0);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::set<std::vector<EventKey>> least;
    while (true) {
      std::vector<EventKey> events;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::int32_t line = codes[pick[i]];
        if (above[i] >= 0 &&
            relation.conflict(codes[pick[static_cast<std::size_t>(above[i])]], line))
          events.push_back({BreakKind::link, nodes[i]});
        if (sequenced(nodes[i]) && relation.conflict(p.haplotype_table[nodes[i]], line))
          events.push_back({BreakKind::sample, nodes[i]});
      }
      const auto cost = static_cast<std::int64_t>(events.size());
      if (cost < best) least.clear();
      best = std::min(best, cost);
      if (cost == best) {
        std::sort(events.begin(), events.end());
        least.insert(events);
      }
      std::size_t i = 0;
      while (i < pick.size() && ++pick[i] == codes.size()) pick[i++] = 0;
      if (i == pick.size()) break;
    }
    all[root].assign(least.begin(), least.end());
  }
  return all;
}

// Against every least-cost explanation E' of each small random clan: the
// chosen explanation E is one of them; each event that E' uses and E does
// not is an alternative of an event of E that E' does without; each
// alternative listed is such an event of some E'; and a row has
// alternatives exactly when some E' does without it.
TEST(BreakDiagnosis, AlternativesReachEveryLeastCostExplanation) {
  fixtures::PedigreeShape shape;
  shape.max_records = 9;
  shape.clans = 2;
  shape.error_percent = 40;
  shape.syntax_noise = false;
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    SteppedRun run(fixtures::random_pedigree(seed, shape));
    const Pedigree& p = run.pedigree;
    const MaternalForest* forest = run.forest_unless_cycle();
    if (forest == nullptr) continue;
    for (const CompareModel model :
         {CompareModel::exact, CompareModel::haplogroup, CompareModel::variants}) {
      ModelOptions options;
      options.model = model;
      const HaplotypeRelation relation(p, HaplotypeModel(options));
      const auto clans = explanations_by_enumeration(p, *forest, relation);
      if (clans.empty()) continue;
      ++compared;
      const BreakDiagnosis d = diagnose_breaks(p, *forest, relation);
      const std::string where = "seed " + std::to_string(seed) + " model " +
                                std::to_string(static_cast<int>(model)) + "\n" + table_of(p, d);
      const auto has = [](const std::vector<EventKey>& set, EventKey x) {
        return std::find(set.begin(), set.end(), x) != set.end();
      };
      const auto listed = [](const BreakEvent& e, EventKey x) {
        return std::any_of(e.alternatives.begin(), e.alternatives.end(),
                           [&](const BreakAlternative& a) {
                             return EventKey{a.kind, a.unit} == x;
                           });
      };
      for (const auto& [root, explanations] : clans) {
        std::vector<const BreakEvent*> rows;
        std::vector<EventKey> chosen;
        for (const BreakEvent& e : d.events)
          if (e.clan == root) {
            rows.push_back(&e);
            chosen.push_back({e.kind, e.below});
          }
        std::sort(chosen.begin(), chosen.end());
        EXPECT_NE(std::find(explanations.begin(), explanations.end(), chosen), explanations.end())
            << where;
        for (const std::vector<EventKey>& other : explanations)
          for (EventKey x : other) {
            if (has(chosen, x)) continue;
            const bool reached = std::any_of(rows.begin(), rows.end(), [&](const BreakEvent* e) {
              return !has(other, {e->kind, e->below}) && listed(*e, x);
            });
            EXPECT_TRUE(reached) << where
                                 << "not reached: " << (x.kind == BreakKind::link ? "link:" : "")
                                 << p.id_text(x.unit);
          }
        for (const BreakEvent* e : rows) {
          // A call that is not unique lists what replaces it.
          const bool unique = std::all_of(explanations.begin(), explanations.end(),
                                          [&](const std::vector<EventKey>& other) {
                                            return has(other, {e->kind, e->below});
                                          });
          EXPECT_EQ(e->alternatives.empty(), unique) << where << "row " << p.id_text(e->below);
          for (const BreakAlternative& a : e->alternatives) {
            const bool used = std::any_of(
                explanations.begin(), explanations.end(), [&](const std::vector<EventKey>& other) {
                  return has(other, {a.kind, a.unit}) && !has(other, {e->kind, e->below});
                });
            EXPECT_TRUE(used) << where << "not an alternative: "
                              << (a.kind == BreakKind::link ? "link:" : "") << p.id_text(a.unit);
          }
        }
        // A line tie: some E' trades the unit's sample event for a link
        // event at it or above it, or the other way round.
        for (const UnitFinding& f : d.findings) {
          if (f.clan != root || !f.line_tie) continue;
          const EventKey sample{BreakKind::sample, f.unit};
          const bool traded = std::any_of(
              explanations.begin(), explanations.end(), [&](const std::vector<EventKey>& other) {
                if (has(chosen, sample) == has(other, sample)) return false;
                for (std::int32_t w = f.unit; w != 0; w = p.mother_table[w]) {
                  const EventKey link{BreakKind::link, w};
                  if (has(chosen, link) != has(other, link) &&
                      has(chosen, link) == has(other, sample))
                    return true;
                }
                return false;
              });
          EXPECT_TRUE(traded) << where << "no line tie: " << p.id_text(f.unit);
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace matriline
