// Tests of the clans that --graph and --html draw (--graph-clans, the default
// choice and its warning, large clans drawn around their conflicts) and of the
// report page's text: self-contained, escaped, every part present.
#include "report/report_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "app/run.hpp"
#include "report/svg_layout.hpp"
#include "support/stepped_run.hpp"

namespace matriline {
namespace {

using test_support::SteppedRun;

// Clan k (1 to `clans`) has the unsequenced root 100000 + k, one daughter 100 k
// with haplotype A and 1 + k % 7 daughters with B: that many conflicts.
std::string many_clans(int clans) {
  std::string text;
  for (int k = 1; k <= clans; ++k) {
    const int root = 100000 + k;
    text += "root," + std::to_string(root) + ",0,0\r\n";
    text += "a," + std::to_string(100 * k) + ",0," + std::to_string(root) + ",A\r\n";
    for (int d = 1; d <= 1 + k % 7; ++d)
      text += "b," + std::to_string(100 * k + d) + ",0," + std::to_string(root) + ",B\r\n";
  }
  // A clan without conflicts: root 9000, two daughters that agree.
  text += "calm,9000,0,0\r\ncalm1,9001,0,9000,A\r\ncalm2,9002,0,9000,A\r\n";
  return text;
}

struct Planned {
  Planned(std::string_view pedigree, const ClanChoice& choice) : run(pedigree) {
    run.run_all();
    graph = plan_conflict_graph(
        {run.pedigree, run.forest(), run.compare(), run.prune(), run.check(), run.relation},
        choice);
  }
  std::vector<std::string> roots() const {
    std::vector<std::string> ids;
    for (const GraphClan& c : graph.clans) ids.push_back(run.pedigree.id_text(c.root));
    return ids;
  }
  SteppedRun run;
  ConflictGraph graph;
};

// The roots of the `most` clans of many_clans(clans) with the most conflicts,
// ties to the earlier clan, in file order.
std::vector<std::string> expected_roots(int clans, std::size_t most) {
  std::vector<std::pair<int, int>> order;  // (-conflicts, k)
  for (int k = 1; k <= clans; ++k) order.emplace_back(-(1 + k % 7), k);
  std::sort(order.begin(), order.end());
  order.resize(std::min(most, order.size()));
  std::vector<int> ks;
  for (const auto& [conflicts, k] : order) ks.push_back(k);
  std::sort(ks.begin(), ks.end());
  std::vector<std::string> roots;
  for (int k : ks) roots.push_back(std::to_string(100000 + k));
  return roots;
}

TEST(DrawnClans, TheMostConflictsFirstDrawnInFileOrder) {
  const std::string pedigree = many_clans(60);
  struct Case {
    std::size_t most;
    std::int32_t left_out;
  };
  for (const Case c : {Case{tuning::drawn_clans, 10}, Case{3, 57}, Case{60, 0}, Case{100, 0}}) {
    SCOPED_TRACE(c.most);
    const Planned p(pedigree, {c.most, {}});
    EXPECT_EQ(p.roots(), expected_roots(60, c.most));
    EXPECT_EQ(p.graph.conflicting_clans, 60);
    EXPECT_EQ(p.graph.left_out_clans, c.left_out);
  }
}

TEST(DrawnClans, TheClansOfTheNamedIndividualsWithOrWithoutConflicts) {
  const std::string pedigree = many_clans(5) + "alone,7777,0,0\r\n";
  SteppedRun ids(pedigree);
  ids.run_all();
  std::vector<std::string> unknown;
  const std::vector<std::int32_t> units =
      units_with_ids(ids.pedigree, {"9002", "302", "100003", "7777", "nobody", "301"}, unknown);
  EXPECT_EQ(unknown, std::vector<std::string>{"nobody"});
  ASSERT_EQ(units.size(), 5u);
  const Planned p(pedigree, {tuning::drawn_clans, units});
  // Clan 3 once, though three of its individuals are named, before the
  // clan without conflicts; 7777's clan holds nobody sequenced.
  EXPECT_EQ(p.roots(), (std::vector<std::string>{"100003", "9000"}));
  ASSERT_EQ(p.graph.unsequenced_clans.size(), 1u);
  EXPECT_EQ(p.run.pedigree.id_text(p.graph.unsequenced_clans[0]), "7777");
  EXPECT_EQ(p.graph.clans[1].conflicts, 0);
  EXPECT_EQ(p.graph.clans[1].sequenced, 2);
}

// One clan of more individuals than the limit: root 1 over mothers 2 and 3;
// under 2 the members 10 000 on, all H1, under 3 one H1 member and 9, H2,
// which pruning removes. Drawn: the top, mother 3 and 9; the H1 member under
// 3 is left out with all the others.
TEST(DrawnClans, ALargeClanIsDrawnAroundItsConflicts) {
  const std::string head = "root,1,0,0\r\nm,2,0,1\r\nm,3,0,1\r\nx,9,0,3,H2\r\ny,8,0,3,H1\r\n";
  const auto clan_of = [&](std::int32_t individuals) {
    std::string pedigree = head;
    for (std::int32_t i = 0; i < individuals - 5; ++i)
      pedigree += "z," + std::to_string(10000 + i) + ",0,2,H1\r\n";
    return pedigree;
  };
  const std::int32_t limit = tuning::most_drawn_members;
  const Planned p(clan_of(limit + 1), {});
  ASSERT_EQ(p.graph.clans.size(), 1u);
  const GraphClan& clan = p.graph.clans[0];
  const std::int32_t sequenced = limit + 1 - 3;
  EXPECT_EQ(clan.sequenced, sequenced);
  EXPECT_EQ(clan.left_out, sequenced - 1);
  EXPECT_EQ(clan.conflicts, sequenced - 1);
  EXPECT_EQ(clan.removed, 1);
  std::vector<std::string> drawn;
  for (const GraphNode& n : clan.nodes) drawn.push_back(p.run.pedigree.id_text(n.unit));
  EXPECT_EQ(drawn, (std::vector<std::string>{"1", "3", "9"}));
  std::string dot;
  write_dot(p.graph, p.run.pedigree, "large", dot);
  EXPECT_NE(dot.find("maternal clan of 1: 1998 sequenced members, 1997 conflicts, 1 removed; "
                     "drawn around its conflicts: 1997 sequenced members left out\"];"),
            std::string::npos);

  // At the limit the clan is drawn whole.
  const Planned whole(clan_of(limit), {});
  EXPECT_EQ(whole.graph.clans[0].left_out, 0);
  EXPECT_EQ(whole.graph.clans[0].nodes.size(), static_cast<std::size_t>(limit));
}

// A run as the command line asks for it, in memory, on `pedigree`.
MemoryRun run_with(const std::vector<std::string_view>& args, std::string_view pedigree) {
  const CommandLine line = parse_command_line(args);
  EXPECT_EQ(line.ask, CommandLine::Ask::run) << line.error;
  return run_in_memory(pedigree, line.options);
}

TEST(DrawnClans, TheDefaultSaysOnceWhatItLeftOutAndHowToDrawIt) {
  const std::string pedigree = many_clans(52);
  const MemoryRun both = run_with({"--graph", "g.dot", "--html", "p.html"}, pedigree);
  EXPECT_EQ(both.exit_status, 0);
  EXPECT_EQ(both.diagnostics,
            "matriline: \"g.dot\" and \"p.html\": 2 of the 52 maternal clans with conflicts are "
            "left out, and the 50 with the most conflicts are drawn; --graph-clans 52 draws them "
            "all, --graph-clans ID,... the clans of the individuals named\n");
  EXPECT_EQ(run_with({"--html", "p.html"}, pedigree).diagnostics,
            "matriline: \"p.html\": 2 of the 52 maternal clans with conflicts are left out, and "
            "the 50 with the most conflicts are drawn; --graph-clans 52 draws them all, "
            "--graph-clans ID,... the clans of the individuals named\n");
  // Asked for, or with nothing left out: no word.
  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"--graph", "g.dot", "--graph-clans", "5"},
           {"--graph", "g.dot", "--graph-clans", "100,101"}}) {
    const MemoryRun r = run_with(args, pedigree);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.diagnostics, "");
  }
  EXPECT_EQ(run_with({"--graph", "g.dot"}, many_clans(50)).diagnostics, "");
  const MemoryRun unsequenced =
      run_with({"--graph", "g.dot", "--graph-clans", "1001,1001"}, "root,1001,0,0\r\n");
  EXPECT_EQ(unsequenced.diagnostics,
            "matriline: --graph-clans: the maternal clan of 1001 holds no sequenced individual, "
            "so it is not drawn\n");
}

TEST(DrawnClans, AnIdOfNobodyEndsTheRunBeforeTheComparison) {
  struct Case {
    std::string_view ids;
    std::string_view message;
  };
  const Case cases[] = {
      {"100,77",
       "matriline: --graph-clans: no individual of \"pedigree\" has the ID \"77\"; the "
       "run stops\n"},
      {"x,100,y,z",
       "matriline: --graph-clans: no individual of \"pedigree\" has the ID \"x\", "
       "nor 2 more of the IDs named; the run stops\n"},
  };
  for (const Case& c : cases) {
    MemoryRun r = run_with({"--graph", "g.dot", "--graph-clans", c.ids}, many_clans(3));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.diagnostics, c.message);
    EXPECT_EQ(r.files.count("g.dot"), 0u);
    EXPECT_EQ(r.files["Table2.txt"], "");
  }
}

TEST(DrawnClans, AValueThatNamesNothingIsAUsageError) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  const Case cases[] = {
      {{"--graph", "g.dot", "--graph-clans", "0"},
       "--graph-clans needs a number of clans from 1, or IDs, comma-separated, not \"0\""},
      {{"--graph", "g.dot", "--graph-clans", "a,,b"},
       "--graph-clans needs a number of clans from 1, or IDs, comma-separated, not \"a,,b\""},
      {{"--graph", "g.dot", "--graph-clans", "7,"},
       "--graph-clans needs a number of clans from 1, or IDs, comma-separated, not \"7,\""},
      {{"--graph", "g.dot", "--graph-clans="}, "--graph-clans needs a number or a list"},
      {{"--graph-clans", "5"}, "--graph-clans applies to --graph or --html"},
      {{"--html"}, "--html needs a file name"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.ask, CommandLine::Ask::usage_error);
    EXPECT_EQ(line.error, c.error);
  }
  const CommandLine twice = parse_command_line(
      std::vector<std::string_view>{"--html", "p.html", "--graph-clans", "12,12"});
  EXPECT_EQ(twice.options.graph_clan_ids, (std::vector<std::string>{"12", "12"}));
  EXPECT_FALSE(twice.options.graph_clans);
}

// Names, IDs and haplotypes that would break HTML if they were written raw.
const std::string hostile =
    "<script>alert(\"1\")</script>,1,0,0\r\n"
    "Ann & \"Bea\" 'C',2,0,1,<b>H1</b>\r\n"
    "\xFF\x01odd,3,0,1,H2\xC3\xA4\r\n";

TEST(ReportPage, IsOneSelfContainedPageWithEveryTextEscaped) {
  MemoryRun r = run_with({"--html", "p.html", "--breaks", "b.tsv"}, hostile);
  ASSERT_EQ(r.exit_status, 0) << r.diagnostics;
  const std::string& page = r.files["p.html"];
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">", 0),
            0u);
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  EXPECT_EQ(page.find('\r'), std::string::npos);
  // Nothing from elsewhere: no source, link, import or address outside the
  // SVG's own name spaces.
  for (const char* outside : {" src=", "<link", "@import", "url(", "https:", "//cdn"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  std::string rest = page;
  for (const char* ns : {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"})
    for (std::size_t at; (at = rest.find(ns)) != std::string::npos;) rest.erase(at, 5);
  EXPECT_EQ(rest.find("http:"), std::string::npos);
  // One script, the page's own; the hostile name only escaped.
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("<h3>maternal clan of 1 (&lt;script&gt;alert(&quot;1&quot;)&lt;/script&gt;)"),
            std::string::npos);
  EXPECT_NE(page.find("Ann &amp; &#39;Bea&#39; &#39;C&#39;"), std::string::npos);  // as in the TSV
  EXPECT_NE(page.find("&lt;b&gt;H1&lt;/b&gt;"), std::string::npos);
  // A name that is not UTF-8 is read as Windows-1252, its control byte escaped.
  EXPECT_NE(page.find("\xC3\xBF\\x01odd"), std::string::npos);
  EXPECT_NE(page.find("H2\xC3\xA4"), std::string::npos);
  // The figures of Table2.txt, the two tables' headers, and one section per
  // drawn clan, with its SVG or its DOT text.
  EXPECT_NE(page.find("<th scope=\"row\">No. of pairwise mismatches</th><td "
                      "class=\"number\">1</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<th scope=\"row\">HC index</th><td class=\"number\">50.000000</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<pre id=\"verdicts-data\" hidden>id\tname\tmother\t"), std::string::npos);
  EXPECT_NE(page.find("<pre id=\"breaks-data\" hidden>kind\tclan\tabove\t"), std::string::npos);
  EXPECT_NE(page.find("<section class=\"clan\" id=\"clan-1\" data-clan=\"1\">"), std::string::npos);
  EXPECT_EQ(page.find("id=\"clan-2\""), std::string::npos);
  if (lays_out_svg()) {
    EXPECT_NE(page.find("<div class=\"drawing\">\n<svg"), std::string::npos);
    // Graphviz's comments, titles and group IDs are left out; its boxes stay.
    const std::string drawings = page.substr(page.find("<div class=\"drawing\">"));
    for (const char* left_out : {"<!--", "<g id=", "<title>", "<?xml"})
      EXPECT_EQ(drawings.find(left_out), std::string::npos) << left_out;
    EXPECT_NE(page.find("<g class=\"node\">"), std::string::npos);
  } else {
    EXPECT_NE(page.find("<pre class=\"dot\">digraph clan {"), std::string::npos);
  }
  // The reports are those of a run without the page.
  const MemoryRun plain = run_in_memory(hostile);
  for (const auto& [name, bytes] : plain.files) EXPECT_EQ(r.files.at(name), bytes) << name;
}

TEST(ReportPage, WithoutConflictsSaysThatNoClanIsDrawn) {
  MemoryRun r = run_with({"--html", "p.html"}, "m,1,0,0\r\nd,2,0,1,H1\r\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.diagnostics, "");
  EXPECT_NE(r.files["p.html"].find("<p>No clan is drawn: no maternal clan holds a conflict.</p>"),
            std::string::npos);
}

TEST(ReportPage, RefusesThePathsOfTheRunsOtherFiles) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view message;
  };
  const Case cases[] = {
      {{"--html", "pedigree"},
       "matriline: cannot write \"pedigree\": it is the pedigree file being read; no report was "
       "written\n"},
      {{"--html", "g.dot", "--graph", "g.dot"},
       "matriline: cannot write \"g.dot\": --graph writes it too; no report was written\n"},
      {{"--html", "v.tsv", "--verdicts", "v.tsv"},
       "matriline: cannot write \"v.tsv\": --verdicts writes it too; no report was written\n"},
      {{"--html", "Table1.txt"},
       "matriline: cannot write \"Table1.txt\": it is one of the reports of this run; no report "
       "was written\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> args = c.args;
    args.insert(args.begin(), {"--encoding", "utf-8"});  // no word on the names
    const MemoryRun r = run_with(args, hostile);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.diagnostics, c.message);
  }
}

TEST(ReportPage, HtmlTextEscaping) {
  struct Case {
    std::string_view text;
    bool keep_lines;
    std::string_view html;
  };
  const Case cases[] = {
      {"a<b>&\"c'", false, "a&lt;b&gt;&amp;&quot;c&#39;"},
      {"t\tl\n", false, "t\\x09l\\x0A"},
      {"t\tl\n", true, "t\tl\n"},
      {"\xC3\xA4\xF0\x9F\xA7\xAC", false, "\xC3\xA4\xF0\x9F\xA7\xAC"},
      {"\xC3(\xC2\x85\x7F", false, "\\xC3(\\xC2\\x85\\x7F"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_html(out, c.text, c.keep_lines);
    EXPECT_EQ(out, c.html);
  }
}

}  // namespace
}  // namespace matriline
