// Tests of the conflict picture: what each clan drawing holds, the escaping of DOT strings, the
// names it shows, and --graph.
#include "report/conflict_graph.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "intake/name_reader.hpp"
#include "support/fixtures.hpp"
#include "support/process.hpp"
#include "support/random_pedigree.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

namespace fs = std::filesystem;
using test_support::ProcessResult;
using test_support::ScratchDir;
using test_support::SteppedRun;
using test_support::worked_example_input;
using test_support::worked_example_reports;

// A whole run over pedigree bytes, kept for the drawing, and the drawing planned from its results.
struct Drawn {
  explicit Drawn(std::string_view pedigree) : run(pedigree) {
    run.run_all();
    graph = plan_conflict_graph(
        {run.pedigree, run.forest(), run.compare(), run.prune(), run.check(), run.relation});
  }
  // Fills in the names from the same bytes, as the run reads them again.
  void read_names_from(std::string_view pedigree) {
    graph.names = read_names(pedigree, run.pedigree, named_units(graph, run.pedigree), ',');
  }
  SteppedRun run;
  ConflictGraph graph;
};

std::string id(const Pedigree& p, std::int32_t unit) {
  return std::to_string(p.ID_table[unit]);
}

// One line per clan: "clan ROOT top TOP (S seq, C conflicts, R removed): NODES | EDGES | LINKS".
// Nodes: the ID, in brackets when unsequenced, then ! removed, ^ equal-haplotype
// ancestor, xN conflicts, oN of them open when it was removed. Edges: M>D, or M>>D:G for G
// collapsed generations. Links: REMOVED~ANCESTOR:DISTANCE. Each list is sorted, so only content
// counts.
std::string describe(const ConflictGraph& g, const Pedigree& pedigree) {
  std::string text;
  for (const GraphClan& c : g.clans) {
    std::vector<std::string> nodes, edges, links;
    for (const GraphNode& n : c.nodes) {
      std::string t = n.sequenced ? id(pedigree, n.unit) : "(" + id(pedigree, n.unit) + ")";
      if (n.removed) t += "!";
      if (n.equal_ancestor) t += "^";
      if (n.conflicts > 0) t += "x" + std::to_string(n.conflicts);
      if (n.removed) t += "o" + std::to_string(n.open_when_removed);
      nodes.push_back(t);
    }
    for (const GraphEdge& e : c.edges)
      edges.push_back(e.generations == 1
                          ? id(pedigree, e.mother) + ">" + id(pedigree, e.daughter)
                          : id(pedigree, e.mother) + ">>" + id(pedigree, e.daughter) + ":" +
                                std::to_string(e.generations));
    for (const EqualLink& l : c.links)
      links.push_back(id(pedigree, l.removed) + "~" + id(pedigree, l.ancestor) + ":" +
                      std::to_string(l.distance));
    auto join = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      std::string out;
      for (const std::string& x : v) out += (out.empty() ? "" : " ") + x;
      return out;
    };
    text += "clan " + id(pedigree, c.root) + " top " + id(pedigree, c.top) + " (" +
            std::to_string(c.sequenced) + " seq, " + std::to_string(c.conflicts) + " conflicts, " +
            std::to_string(c.removed) + " removed): " + join(nodes) + " | " + join(edges);
    if (!links.empty()) text += " | " + join(links);
    text += "\n";
  }
  return text;
}

struct PlanCase {
  const char* name;
  const char* pedigree;  // records as "ID,MOTHER[,HAPLOTYPE]"; CR LF and a leading field are added
  const char* expected;
};

std::string pedigree_of(std::string_view records) {
  std::string bytes;
  std::istringstream in{std::string(records)};
  std::string line;
  while (std::getline(in, line, ' ')) {
    const std::size_t comma = line.find(',');
    bytes += "N" + line.substr(0, comma) + "," + line.substr(0, comma) + ",0" + line.substr(comma) +
             "\r\n";
  }
  return bytes;
}

const PlanCase plan_cases[] = {
    {"WorkedExample", "11,5,H1 12,5,H1 13,6,H2 5,1 6,1 1,0 14,0,H1",
     "clan 1 top 1 (3 seq, 2 conflicts, 1 removed): (1) (5) (6) 11x1 12x1 13!x2o2 | 1>5 1>6 5>11 "
     "5>12 6>13\n"},
    {"NoConflictNoClan", "11,5,H1 12,5,H1 13,0,H2", ""},
    {"OneUnsequencedMotherIsDrawn", "3,2,H1 2,1 4,1,H2 1,0",
     "clan 1 top 1 (2 seq, 1 conflicts, 1 removed): (1) (2) 3!x1o1 4x1 | 1>2 1>4 2>3\n"},
    {"TwoUnsequencedMothersCollapse", "4,3,H1 3,2 2,1 5,1,H2 1,0",
     "clan 1 top 1 (2 seq, 1 conflicts, 1 removed): (1) 4!x1o1 5x1 | 1>5 1>>4:3\n"},
    {"LongLineCollapsesToOneEdge", "5,4,H1 4,3 3,2 2,1 6,1,H2 1,0",
     "clan 1 top 1 (2 seq, 1 conflicts, 1 removed): (1) 5!x1o1 6x1 | 1>6 1>>5:4\n"},
    {"TopBelowTheRoot", "4,3,H1 5,3,H2 3,2 2,1 1,0",
     "clan 1 top 3 (2 seq, 1 conflicts, 1 removed): (3) 4!x1o1 5x1 | 3>4 3>5\n"},
    {"SequencedMotherIsTheTop", "1,0,H1 2,1,H2",
     "clan 1 top 1 (2 seq, 1 conflicts, 1 removed): 1!x1o1 2x1 | 1>2\n"},
    {"MemberBetweenBranches", "2,1,H1 3,2,H2 4,2,H1 1,0",
     "clan 1 top 2 (3 seq, 2 conflicts, 1 removed): 2x1 3!x2o2 4x1 | 2>3 2>4\n"},
    {"EqualHaplotypeAncestor", "3,2,H1 4,2,H2 2,1,H2 1,0,H1",
     "clan 1 top 1 (4 seq, 4 conflicts, 2 removed): 1!^x2o2 2x2 3!x2o2 4x2 | 1>2 2>3 2>4 | "
     "3~1:2\n"},
    {"ThreeRemovedOnOneLine", "3,2,H1 2,1,H1 1,0,H1 4,3,H2 5,3,H2 6,3,H2",
     "clan 1 top 1 (6 seq, 9 conflicts, 3 removed): 1!^x3o3 2!^x3o3 3!x3o3 4x3 5x3 6x3 | 1>2 2>3 "
     "3>4 3>5 "
     "3>6 | "
     "2~1:1 3~1:2 3~2:1\n"},
    {"ClansInOrderOfFirstConflict",
     "21,20,H1 22,20,H2 11,10,H1 12,10,H1 31,30,H3 32,30,H4 10,0 20,0 30,0",
     "clan 20 top 20 (2 seq, 1 conflicts, 1 removed): (20) 21!x1o1 22x1 | 20>21 20>22\n"
     "clan 30 top 30 (2 seq, 1 conflicts, 1 removed): (30) 31!x1o1 32x1 | 30>31 30>32\n"},
    {"TwiceSampledIndividualIsOneNode", "11,5,H1 12,5,H2 11,5,H1 5,0",
     "clan 5 top 5 (2 seq, 2 conflicts, 1 removed): (5) 11!x2o2 12x2 | 5>11 5>12\n"},
    // Once 2 is removed, 3 has one of its two conflicts left open.
    {"LaterRemovalHasFewerOpen", "2,1,H1 3,1,H2 4,1,H3 1,0",
     "clan 1 top 1 (3 seq, 3 conflicts, 2 removed): (1) 2!x2o2 3!x2o1 4x2 | 1>2 1>3 1>4\n"},
};

void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, DrawsTheExpectedClans) {
  const Drawn d(pedigree_of(GetParam().pedigree));
  EXPECT_EQ(describe(d.graph, d.run.pedigree), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanTest, ::testing::ValuesIn(plan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines of Table1.txt that follow its header, as "ID:OPEN COUNT".
std::multiset<std::string> table1_rows(const std::string& table1) {
  std::multiset<std::string> rows;
  std::istringstream in(table1);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;
    const std::size_t tab = line.rfind('\t');
    rows.insert(line.substr(0, line.find(',')) + ":" +
                line.substr(tab + 1, line.size() - tab - 2));  // without the CR
  }
  return rows;
}

std::multiset<std::string> ancestor_lines(const std::string& branches) {
  std::multiset<std::string> lines;
  std::istringstream in(branches);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("   ID=");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at));
    std::string unit, ancestor, distance;
    fields >> unit >> ancestor >> distance;
    lines.insert(unit.substr(3) + "~" + ancestor.substr(12) + ":" + distance.substr(9));
  }
  return lines;
}

// On many random pedigrees, the drawing agrees with the reports and with the
// mother links: every removed unit with its open count at removal, and every equal-haplotype
// ancestor line is there, the clans hold every conflict, and the edges form one tree per clan whose
// generation counts follow the mother links.
TEST(ConflictGraphProperties, AgreesWithTheReportsOnRandomPedigrees) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fixtures::PedigreeShape shape;
    shape.dense_conflicts = seed % 3 == 0;
    shape.deep_line = seed % 7 == 0 ? 12 : 0;
    Drawn d(fixtures::random_pedigree(seed, shape));
    const Pedigree& pedigree = d.run.pedigree;
    const ConflictGraph& g = d.graph;

    std::multiset<std::string> removed, links;
    std::int64_t conflicts = 0;
    for (const GraphClan& c : g.clans) {
      conflicts += c.conflicts;
      std::map<std::int32_t, int> incoming;
      std::set<std::int32_t> drawn;
      for (const GraphNode& n : c.nodes) {
        EXPECT_TRUE(drawn.insert(n.unit).second) << "unit drawn twice: " << id(pedigree, n.unit);
        if (n.removed)
          removed.insert(id(pedigree, n.unit) + ":" + std::to_string(n.open_when_removed));
        EXPECT_EQ(n.sequenced, pedigree.haplotype_table[n.unit] != no_haplotype);
      }
      for (const GraphEdge& e : c.edges) {
        ASSERT_TRUE(drawn.count(e.mother) && drawn.count(e.daughter));
        ++incoming[e.daughter];
        std::int32_t up = e.daughter;
        for (int k = 0; k < e.generations; ++k) up = pedigree.mother_table[up];
        EXPECT_EQ(up, e.mother) << id(pedigree, e.daughter) << " is not " << e.generations
                                << " generations below " << id(pedigree, e.mother);
        if (e.generations > 1) {
          EXPECT_GT(e.generations - 1, longest_drawn_run);
        }
      }
      for (const GraphNode& n : c.nodes)
        EXPECT_EQ(incoming[n.unit], n.unit == c.top ? 0 : 1) << "unit " << id(pedigree, n.unit);
      for (const EqualLink& l : c.links)
        links.insert(id(pedigree, l.removed) + "~" + id(pedigree, l.ancestor) + ":" +
                     std::to_string(l.distance));
    }
    EXPECT_EQ(removed, table1_rows(d.run.file(table1_name)));
    EXPECT_EQ(links, ancestor_lines(d.run.file(misplaced_branches_name)));
    EXPECT_EQ(conflicts, d.run.compare().error_count);
  }
}

struct EscapeCase {
  const char* name;
  std::string_view bytes;
  std::size_t max_chars;
  std::string_view expected;  // the DOT literal
};

using namespace std::string_view_literals;
using namespace std::string_literals;
const EscapeCase escape_cases[] = {
    {"Plain", "H1a"sv, 0, R"("H1a")"sv},
    {"Quote", "a\"b"sv, 0, R"("a\"b")"sv},
    {"Backslash", "a\\b\\"sv, 0, R"("a\\b\\")"sv},
    {"BackslashBeforeQuote", "\\\""sv, 0, R"("\\\"")"sv},
    {"GraphvizEscapeShownAsText", "\\N\\n"sv, 0, R"("\\N\\n")"sv},
    {"Ampersand", "A&amp;B"sv, 0, R"("A&amp;amp;B")"sv},
    {"DotSyntaxIsInert", "x}; y [a=b] -> {"sv, 0, R"("x}; y [a=b] -> {")"sv},
    {"ControlByte", "a\x01z"sv, 0, R"("a\\x01z")"sv},
    {"NulByte", "a\0z"sv, 0, R"("a\\x00z")"sv},
    {"Delete", "\x7f"sv, 0, R"("\\x7F")"sv},
    {"Utf8Passes", "M\xC3\xA4rtha \xE2\x80\xA6 \xF0\x9F\xA7\xAC"sv, 0,
     "\"M\xC3\xA4rtha \xE2\x80\xA6 \xF0\x9F\xA7\xAC\""sv},
    {"InvalidByte", "\xFF"sv, 0, R"("\\xFF")"sv},
    {"LoneContinuation", "\x80x"sv, 0, R"("\\x80x")"sv},
    {"CutSequence", "a\xC3"sv, 0, R"("a\\xC3")"sv},
    {"Overlong", "\xC0\xAF"sv, 0, R"("\\xC0\\xAF")"sv},
    {"Surrogate", "\xED\xA0\x80"sv, 0, R"("\\xED\\xA0\\x80")"sv},
    {"BeyondUnicode", "\xF4\x90\x80\x80"sv, 0, R"("\\xF4\\x90\\x80\\x80")"sv},
    {"C1Control", "\xC2\x85"sv, 0, R"("\\xC2\\x85")"sv},
    {"CutAfterLimit", "ABCDEFGH"sv, 5, "\"ABCDE\xE2\x80\xA6\""sv},
    {"ExactlyAtLimitIsWhole", "ABCDE"sv, 5, R"("ABCDE")"sv},
    {"LimitCountsCharactersNotBytes", "\xC3\xA4\xC3\xB6\xC3\xBC"sv, 2,
     "\"\xC3\xA4\xC3\xB6\xE2\x80\xA6\""sv},
    {"LimitCountsAnEscapeOnce", "\"\"\"\""sv, 3, "\"\\\"\\\"\\\"\xE2\x80\xA6\""sv},
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, GivesTheExpectedLiteral) {
  EXPECT_EQ(dot_string(GetParam().bytes, GetParam().max_chars), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeTest, ::testing::ValuesIn(escape_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Splits DOT text into its string literals and the text between them. Fails
// the test on a literal that does not end, holds a raw control byte or is not
// UTF-8, and on anything but plain DOT syntax between literals.
std::vector<std::string> dot_literals(const std::string& dot) {
  std::vector<std::string> literals;
  int depth = 0;
  for (std::size_t i = 0; i < dot.size(); ++i) {
    const char c = dot[i];
    if (c == '"') {
      std::string text;
      for (++i; i < dot.size() && dot[i] != '"'; ++i) {
        EXPECT_GE(static_cast<unsigned char>(dot[i]), 0x20)
            << "raw control byte in a literal at " << i;
        if (dot[i] == '\\' && i + 1 < dot.size()) text.push_back(dot[i++]);
        text.push_back(dot[i]);
      }
      EXPECT_LT(i, dot.size()) << "unterminated literal";
      literals.push_back(text);
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    EXPECT_GE(depth, 0);
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) ||
                       std::string_view("_. \r\n[]{};,=->").find(c) != std::string_view::npos;
    EXPECT_TRUE(plain) << "unexpected byte " << static_cast<int>(static_cast<unsigned char>(c))
                       << " at " << i;
  }
  EXPECT_EQ(depth, 0);
  return literals;
}

// Names and haplotypes that would break DOT if they were written raw.
const std::string hostile_pedigree =
    "Eve \"the\" \\ & <b>{;},1,0,0,H\"1\r\n"
    "Ann\\,2,0,1,H\\1\r\n"
    "\xFF\x01odd,3,0,1,H&amp;}\r\n"
    "M\xC3\xA4rtha \xF0\x9F\xA7\xAC,4,0,3,\xC3\x28;]\r\n"
    "nul,5,0,3,H"s +
    '\0' + "z\r\n" + "long,6,0,1," + std::string(400, 'A') + "\r\n";

TEST(ConflictGraphDot, HostileNamesAndHaplotypesStayInsideTheirLiterals) {
  Drawn d(hostile_pedigree);
  ASSERT_EQ(d.graph.clans.size(), 1u);
  d.read_names_from(hostile_pedigree);
  std::string dot;
  write_dot(d.graph, d.run.pedigree, "in\"put\\", dot);
  const std::vector<std::string> literals = dot_literals(dot);
  auto has = [&](std::string_view part) {
    return std::any_of(literals.begin(), literals.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has(R"(1\nEve \"the\" \\ &amp; <b>{;}\nH\"1)"));
  EXPECT_TRUE(has(R"(2\nAnn\\\nH\\1)"));
  EXPECT_TRUE(has(R"(\\xFF\\x01odd\nH&amp;amp;})"));
  EXPECT_TRUE(has("M\xC3\xA4rtha \xF0\x9F\xA7\xAC\\n\\\\xC3(;]"));
  EXPECT_TRUE(has(R"(H\\x00z)"));
  EXPECT_TRUE(has("AAAAAAAAAAAAAAAAAAAAAAAA\xE2\x80\xA6 (400 bytes)"));
  EXPECT_TRUE(has(R"(in\"put\\)"));
}

// Three sisters who all disagree: 2 goes first with both its conflicts open,
// which leaves 3 one. A removed box gives both counts, the second as in
// Table1.txt; the whole text is compared.
TEST(ConflictGraphDot, RemovedBoxesGiveAllConflictsAndThoseOpenWhenRemoved) {
  const std::string pedigree = "Ann,2,0,1,H1\r\nBea,3,0,1,H2\r\nCat,4,0,1,H3\r\nMother,1,0,0\r\n";
  Drawn d(pedigree);
  d.read_names_from(pedigree);
  ASSERT_EQ(
      d.run.file(table1_name),
      "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n2, H1  \t2\r\n3, H2  \t1\r\n");
  std::string dot;
  write_dot(d.graph, d.run.pedigree, "pdg_in.txt", dot);
  EXPECT_EQ(
      dot,
      "digraph matriline {\n"
      "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11, nodesep=0.08, ranksep=0.3, "
      "labelloc=t, labeljust=l, label=\"Maternal clans with conflicts in pdg_in.txt\\lfill colour: "
      "haplotype;  thick red outline: removed by pruning (Table1.txt);  double outline: ancestor "
      "with the same haplotype as a removed unit (misplaced_branches.txt), linked to it by a "
      "dotted blue arrow\\lsmall grey: not sequenced;  dashed edge \\\"N generations\\\": a line "
      "of unsequenced mothers drawn as one edge\\l\"];\n"
      "  node [fontname=\"Helvetica\", fontsize=10, shape=box, style=\"rounded,filled\", "
      "color=gray40, margin=\"0.06,0.02\", height=0.25, width=0.3];\n"
      "  edge [color=gray45, arrowsize=0.5, fontname=\"Helvetica\", fontsize=8, "
      "fontcolor=gray30];\n"
      "  subgraph cluster_1 {\n"
      "    graph [style=rounded, color=gray70, label=\"maternal clan of 1 (Mother): 3 sequenced "
      "members, 3 conflicts, 2 removed\"];\n"
      "    u4 [label=\"4\\nCat\\nH3\\n2 conflicts\", fillcolor=\"#bebada\"];\n"
      "    u3 [label=\"3\\nBea\\nH2\\n2 conflicts, 1 open when removed\", fillcolor=\"#ffffb3\", "
      "color=\"#d62728\", penwidth=3];\n"
      "    u1 [label=\"2\\nAnn\\nH1\\n2 conflicts, 2 open when removed\", fillcolor=\"#8dd3c7\", "
      "color=\"#d62728\", penwidth=3];\n"
      "    u2 [label=\"1\\nMother\", shape=ellipse, style=filled, fillcolor=gray92, color=gray65, "
      "fontcolor=gray35, fontsize=7, height=0.15, width=0.15, margin=\"0.02,0.01\"];\n"
      "    u2 -> u4;\n"
      "    u2 -> u3;\n"
      "    u2 -> u1;\n"
      "  }\n"
      "}\n");
}

TEST(ConflictGraphNames, FollowTheReaderRules) {
  const std::string pedigree =
      "First name,11,0,5,H1\r\n"
      "Mo\nther,5,0,0\r\n"         // an LF inside a record is dropped
      "Second name,11,0,5,H1\r\n"  // the last record of an ID names it
      "Broken,11,0\r\n"            // a record the reader skips names nobody
      "Other,12,0,5,H2\r\n";
  Drawn d(pedigree);
  const Pedigree& p = d.run.pedigree;
  const auto by_id = [&](const UnitNames& names) {
    std::map<std::string, std::string> ids;
    for (const auto& [unit, name] : names) ids[id(p, unit)] = name;
    return ids;
  };
  const std::map<std::string, std::string> expected = {
      {"11", "Second name"}, {"5", "Mother"}, {"12", "Other"}};
  // Fed in pieces that split records, as blocks of a file do.
  NameReader pieces(p, named_units(d.graph, p), ',');
  for (std::size_t at = 0; at < pedigree.size(); at += 7)
    pieces.feed(std::string_view(pedigree).substr(at, 7));
  EXPECT_EQ(by_id(pieces.take()), expected);
  EXPECT_EQ(by_id(read_names(pedigree, p, named_units(d.graph, p), ',')), expected);
}

// The path of Graphviz's dot on PATH, or empty.
std::string find_dot() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "dot";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Every drawing of the inputs above renders with Graphviz without a word on
// standard error.
TEST(ConflictGraphRendering, EveryTestDrawingRendersWithDot) {
  const std::string dot = find_dot();
  if (dot.empty()) GTEST_SKIP() << "Graphviz dot not found on PATH: rendering not checked";
  std::vector<std::string> inputs = {hostile_pedigree};
  for (const PlanCase& c : plan_cases) inputs.push_back(pedigree_of(c.pedigree));
  for (std::uint32_t seed = 1; seed <= 20; ++seed)
    inputs.push_back(fixtures::random_pedigree(seed, {}));
  ScratchDir dir;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    Drawn d(inputs[i]);
    d.read_names_from(inputs[i]);
    std::string text;
    write_dot(d.graph, d.run.pedigree, "test input", text);
    dir.write("graph.dot", text);
    const ProcessResult r =
        test_support::run_process(dot, {"-Tsvg", "-o", "graph.svg", "graph.dot"}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// The drawing as a file is write_dot's text with every line break stored as CR LF, like the
// reports; the refusals are checked through the program below.
TEST(ConflictGraphFile, HoldsTheDotTextWithCrLf) {
  Drawn d(worked_example_input);
  d.read_names_from(worked_example_input);
  std::string text;
  write_dot(d.graph, d.run.pedigree, "pdg_in.txt", text);
  std::string expected;
  for (const char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ScratchDir dir;
  const std::string path = (dir.path() / "clans.dot").string();
  OutputFile out;
  out.create(path, "\"clans.dot\"", LineEnd::crlf);
  write_conflict_graph(d.graph, d.run.pedigree, "pdg_in.txt", out);
  out.close();
  EXPECT_EQ(test_support::read_file(path), expected);
}

TEST(GraphOption, WritesOnlyTheDrawingAndLeavesTheReportsAsTheyAre) {
  ScratchDir plain, drawn;
  plain.write("pdg_in.txt", worked_example_input);
  drawn.write("pdg_in.txt", worked_example_input);
  const ProcessResult a = test_support::run_matriline({"--detail"}, plain.path());
  const ProcessResult b =
      test_support::run_matriline({"--detail", "--graph", "clans.dot"}, drawn.path());
  EXPECT_EQ(a.exit_status, 0);
  EXPECT_EQ(b.exit_status, 0);
  EXPECT_EQ(b.out + b.err, "");
  std::map<std::string, std::string> files = test_support::directory_contents(drawn.path());
  const std::string graph = files["clans.dot"];
  files.erase("clans.dot");
  EXPECT_EQ(files, test_support::directory_contents(plain.path()));
  EXPECT_NE(graph.find("digraph matriline {\r\n"), std::string::npos);
  EXPECT_NE(graph.find("13\\nDaughter\\nH2\\n2 conflicts, 2 open when removed\","),
            std::string::npos);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  int exit_status;
  const char* err;  // standard error; for usage errors its first line
  // Failed only once the drawing is written, after the reports: a path that
  // cannot be written at all, or that names the input or a report, is
  // refused before any report is created.
  bool reports_written = false;
};

const RefusalCase refusal_cases[] = {
    {"MissingDirectory",
     {"--graph", "no/such/dir/g.dot"},
     1,
     "matriline: cannot write \"no/such/dir/g.dot\": No such file or directory\n"},
    {"ADirectory", {"--graph", "."}, 1, "matriline: cannot write \".\": Is a directory\n"},
    {"FullDisk",
     {"--graph", "/dev/full"},
     1,
     "matriline: cannot write \"/dev/full\": No space left on device\n",
     true},
    {"AReportOfThisRun",
     {"--graph", "Table1.txt"},
     1,
     "matriline: cannot write \"Table1.txt\": it is one of the reports of this run; no report "
     "was written\n"},
    {"AReportByAnotherName",
     {"--graph", ".//Table2.txt"},
     1,
     "matriline: cannot write \".//Table2.txt\": it is one of the reports of this run; no "
     "report was written\n"},
    {"TheInput",
     {"--graph", "pdg_in.txt"},
     1,
     "matriline: cannot write \"pdg_in.txt\": it is the pedigree file being read; no report was "
     "written\n"},
    {"TheInputByAnotherName",
     {"--graph", "./pdg_in.txt", "pdg_in.txt"},
     1,
     "matriline: cannot write \"./pdg_in.txt\": it is the pedigree file being read; no report "
     "was written\n"},
    {"NoFileName", {"--graph"}, 2, "matriline: --graph needs a file name\n"},
    {"EmptyFileName", {"--graph="}, 2, "matriline: --graph needs a file name\n"},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class GraphRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GraphRefusal, ReportsAndKeepsReportsAndInput) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  dir.write("pdg_in.txt", worked_example_input);
  const ProcessResult r = test_support::run_matriline(c.args, dir.path());
  EXPECT_EQ(r.exit_status, c.exit_status);
  // A usage error adds the usage text after its first line.
  const std::string err = c.exit_status == 2 ? r.err.substr(0, r.err.find('\n') + 1) : r.err;
  EXPECT_EQ(err, c.err);
  std::map<std::string, std::string> files = test_support::directory_contents(dir.path());
  EXPECT_EQ(files["pdg_in.txt"], worked_example_input);
  if (c.reports_written) {
    EXPECT_EQ(files["Table1.txt"], worked_example_reports(false)["Table1.txt"]);
  } else {
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"pdg_in.txt", worked_example_input}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GraphRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GraphOption, CycleOnASequencedLineWritesNoDrawing) {
  ScratchDir dir;
  dir.write("pdg_in.txt", "A,7,0,9,H1\r\nB,9,0,7,H2\r\n");
  const ProcessResult r = test_support::run_matriline({"--graph", "g.dot"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "g.dot"));
}

std::string source_file(const std::string& name) {
  return test_support::read_file(fs::path(MATRILINE_SOURCE_DIR) / name);
}

// Every option is named in the docs by OptionDocs; here, every picture or
// page the README links to exists.
TEST(UserDocs, LinkOnlyToExistingFiles) {
  const std::string readme = source_file("README.md");
  for (std::size_t at = 0; (at = readme.find("](docs/", at)) != std::string::npos; ++at) {
    const std::string link = readme.substr(at + 2, readme.find(')', at) - at - 2);
    EXPECT_TRUE(fs::exists(fs::path(MATRILINE_SOURCE_DIR) / link.substr(0, link.find('#'))))
        << link;
  }
}

// What the user guide shows for the real example is what the program finds.
TEST(RealExample, FindsWhatTheCommittedReportsShow) {
  ScratchDir dir;
  const fs::path source(MATRILINE_SOURCE_DIR);
  const ProcessResult r = test_support::run_matriline(
      {"--output-dir", dir.path().string(), (source / "examples/royal92.txt").string()},
      dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* report : {"Table1.txt", "Table2.txt"})
    EXPECT_EQ(test_support::read_file(dir.path() / report),
              test_support::read_file(source / "examples/royal92" / report))
        << report;
}

}  // namespace
}  // namespace matriline

namespace matriline {
namespace {

// Unix text is read with LF line ends, and so are its names; a CR anywhere
// makes the file native, where LF ends nothing.
TEST(ConflictGraphNames, UnixTextGivesTheNamesOfItsCrLfCopy) {
  const std::string crlf = "Ann,2,0,1,H1\r\nBea,3,0,1,H2\r\nMother,1,0,0\r\n";
  std::string lf;
  for (char c : crlf)
    if (c != '\r') lf.push_back(c);
  Drawn native(crlf), unix_text(lf);
  ASSERT_EQ(native.graph.clans.size(), 1u);
  const std::vector<bool> wanted = named_units(native.graph, native.run.pedigree);
  const UnitNames from_crlf = read_names(crlf, native.run.pedigree, wanted, ',');
  EXPECT_EQ(from_crlf.size(), 3u);
  EXPECT_EQ(read_names(lf, native.run.pedigree, wanted, ','), from_crlf);
  // Fed in pieces, the CR of the last record comes late: native after all.
  NameReader late(native.run.pedigree, wanted, ',');
  late.feed("Ann,2,0,1,H1\nBea,3,0,1,H2\n");
  late.feed("Mother,1,0,0\r\n");
  EXPECT_EQ(late.take(), (UnitNames{{1, "Ann"}}));
}

}  // namespace
}  // namespace matriline
