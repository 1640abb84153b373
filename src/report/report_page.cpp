// The report page: the figures of Table2.txt with a line on each, the verdict
// and break tables as TSV text that the page's script shows a page of rows at
// a time, sorts and filters, and the drawn clans as inline SVG. Everything the
// page needs is inside it: no file, font or script from elsewhere.
#include "report/report_page.hpp"

#include <array>
#include <string>
#include <vector>

#include "model/text_encoding.hpp"
#include "report/svg_layout.hpp"

namespace matriline {

namespace {

// Builds one HTML document in a string that write_report_page() hands from section to section.
// append_table() and append_clans() write that string to the file and clear it as they go, so they
// have to run in page order, and what they leave in it goes out with the next write. Text of the
// run enters through append_html(); the style, the script and the drawn SVG are markup and go in
// as they are. The tables travel as hidden TSV text under element IDs that the script looks up, so
// IDs, classes and column names must agree on both sides.
std::string plural(std::int64_t count, std::string_view word) {
  std::string text = std::to_string(count);
  text.push_back(' ');
  text.append(word);
  if (count != 1) text.push_back('s');
  return text;
}

// What each line of Table2.txt counts, by its label.
struct Meaning {
  // Compared character by character with the text cut from Table2.txt, so a label reworded there
  // loses its explanation until it is reworded here as well.
  std::string_view label;
  std::string_view meaning;
};
// The size has to follow the list: one entry too many does not compile, while one too few leaves
// an entry with an empty label at the end. The order is free, since the rows come in the order of
// Table2.txt and look their meaning up by label.
constexpr std::array<Meaning, 9> figure_meanings = {{
    {"No. of individuals in pedigree", "records read, blank, malformed and repeated ones included"},
    {"No. of individuals with sequenced haplotype", "records that carry a haplotype (h)"},
    {"No. of pairwise mismatches",
     "pairs of sequenced records whose maternal lines meet and whose haplotypes conflict (the "
     "ERROR pairs)"},
    {"No. of unresolved pairs",
     "pairs whose haplotypes are neither a match nor a conflict under the model of --compare"},
    {"Maximal no. of conflicts/individual",
     "the highest conflict count of one individual / the ID of the first individual removed by "
     "pruning (0 when none)"},
    {"No. of informative individuals",
     "individuals below the common ancestor of some compared pair, on either line"},
    {"No. of individuals participating in conflicts", "individuals with at least one conflict"},
    {"No. of conflicting or misplaced individuals", "individuals removed by pruning (Table1.txt)"},
    {"Pruned no. of conflicting individuals",
     "removed individuals without an ancestor of the same haplotype"},
}};
// Kept apart from the figures because the lines after the rule are cut differently: these labels
// are what stands before " = ", not what stands before a tab.
constexpr std::array<Meaning, 3> index_meanings = {{
    {"HC index",
     "removed / h x 100: the share of the sequenced records that must go before the rest agree; "
     "0 means haplotypes and pedigree agree wherever they can be compared"},
    {"IC index",
     "removed / informative x 100: the same count measured against the individuals whose maternal "
     "placement the data tests"},
    {"MISPLACED index",
     "(removed - pruned) / removed x 100: the share of the removed individuals whose own haplotype "
     "comes back higher up their recorded maternal line, which points to a wrong recorded mother "
     "rather than a mixed-up sample"},
}};

// A template on the size, so that one search serves both lists. They are short enough to be walked
// from the start for each row.
template <std::size_t N>
std::string_view meaning_of(const std::array<Meaning, N>& meanings, std::string_view label) {
  for (const Meaning& m : meanings)
    if (m.label == label) return m.meaning;
  // A label without an entry is no error: its row still shows the figure, with the last cell
  // empty.
  return {};
}

// Escapes the three texts itself, so callers pass them raw; escaping them beforehand would show
// "&amp;" on the page.
void append_row(std::string& out, std::string_view label, std::string_view value,
                std::string_view meaning) {
  out.append("<tr><th scope=\"row\">");
  append_html(out, label);
  out.append("</th><td class=\"number\">");
  append_html(out, value);
  out.append("</td><td>");
  append_html(out, meaning);
  out.append("</td></tr>\n");
}

// The figures of Table2.txt, label and value on each line, the indices on
// the line after the rule.
void append_summary(std::string& out, std::string_view table2) {
  out.append(
      "<table class=\"figures\">\n<thead><tr><th>figure</th><th>value</th><th>what it "
      "counts</th></tr></thead>\n<tbody>\n");
  // Says which of the two line formats is being read. The rule switches it on and nothing switches
  // it off, so lines after the rule are read as lists of indices to the end of the text.
  bool indices = false;
  while (!table2.empty()) {
    // A last line without a line end makes find() return npos, which the minimum turns into the
    // length of the text. The second minimum below is for the same case: for "a\t1" the line is 3
    // characters long, and removing end + 1 = 4 of them would go past the end.
    const std::size_t end = std::min(table2.find('\n'), table2.size());
    std::string_view line = table2.substr(0, end);
    table2.remove_prefix(std::min(end + 1, table2.size()));
    // Has to come before the test for the rule: an empty line holds no character other than '-'
    // either, so it would be taken for the rule and start the indices too early.
    if (line.empty()) continue;
    // A rule is a line of dashes of whatever length. It closes the table body and opens another
    // with a class of its own, which the style sets off with a heavier line and bolder type.
    if (line.find_first_not_of('-') == std::string_view::npos) {
      indices = true;
      out.append("</tbody>\n<tbody class=\"indices\">\n");
      continue;
    }
    if (!indices) {
      // The label ends at the first tab, and further tabs used to align the column are skipped:
      // "No. of unresolved pairs\t\t3" gives that label and the value "3". A line without a tab
      // becomes a label with an empty value.
      const std::size_t tab = std::min(line.find('\t'), line.size());
      const std::string_view label = line.substr(0, tab);
      std::string_view value = line.substr(tab);
      while (!value.empty() && value.front() == '\t') value.remove_prefix(1);
      append_row(out, label, value, meaning_of(figure_meanings, label));
      continue;
    }
    // "HC index = 25.000000, IC index = 20.000000, MISPLACED index = 0.000000"
    while (!line.empty()) {
      // Cuts one index off the front at a time. In the example above the first ", " is at 20, so
      // the item is "HC index = 25.000000" and 22 characters are removed. The last item has no
      // comma and takes the rest of the line, which ends the loop.
      const std::size_t comma = std::min(line.find(", "), line.size());
      const std::string_view item = line.substr(0, comma);
      line.remove_prefix(std::min(comma + 2, line.size()));
      // For "HC index = 25.000000" this is 8, so the label is the first 8 characters and the value
      // starts at 11, after the three of " = ". An item without the sign becomes a label with an
      // empty value.
      const std::size_t equals = item.find(" = ");
      const std::string_view label = item.substr(0, std::min(equals, item.size()));
      const std::string_view value =
          equals == std::string_view::npos ? std::string_view() : item.substr(equals + 3);
      append_row(out, label, value, meaning_of(index_meanings, label));
    }
  }
  out.append("</tbody>\n</table>\n");
}

// A table's controls, its empty table for the script to fill and its rows
// as TSV text.
void append_table(std::string& out, OutputFile& file, std::string_view name,
                  std::string_view choose, std::string_view tsv) {
  // The prefix of the seven element IDs made below (-select, -clan, -search, -count, -table,
  // -more, -data). The script's makeTable() finds the elements by the same name and suffixes when
  // it loads, so a change to either has to be made in both.
  const std::string n(name);
  out.append("<div class=\"controls\">\n<label>").append(choose).append(" <select id=\"");
  out.append(n).append("-select\"><option value=\"\">all</option></select></label>\n");
  out.append("<label>clan <input id=\"")
      .append(n)
      .append("-clan\" type=\"search\" placeholder=\"the ID of its root\" size=\"16\"></label>\n");
  out.append("<label>search <input id=\"")
      .append(n)
      .append("-search\" type=\"search\" placeholder=\"any field\" size=\"20\"></label>\n");
  out.append("<span class=\"count\" id=\"").append(n).append("-count\"></span>\n</div>\n");
  out.append("<div class=\"scroll\"><table class=\"data\" id=\"")
      .append(n)
      .append("-table\"><tbody></tbody></table></div>\n");
  out.append("<button type=\"button\" id=\"")
      .append(n)
      .append("-more\" hidden>show more rows</button>\n");
  // The script reads this element's textContent, in which the browser has already turned the
  // entities back into characters. The rows can therefore be escaped like other text and still be
  // split at their tabs and line ends.
  out.append("<pre id=\"").append(n).append("-data\" hidden>");
  // The rows go out in pieces, so that a large table is not copied whole.
  constexpr std::size_t piece = std::size_t{1} << 20;
  // The first piece takes along what the string already holds: the page's text since the last
  // write and the controls above. With no rows at all nothing is written here, and that text waits
  // for a later write.
  while (!tsv.empty()) {
    // A piece must not end inside a UTF-8 character, or append_html() would see two broken halves
    // and spell them as \x escapes. The cut moves on over continuation bytes (binary 10xxxxxx):
    // when a three-byte character starts at 1048575, the cut goes from 1048576 to 1048578, the
    // byte after it.
    std::size_t cut = std::min(tsv.size(), piece);
    while (cut < tsv.size() && (static_cast<unsigned char>(tsv[cut]) & 0xC0) == 0x80) ++cut;
    // Tabs and line ends are kept because the script splits the text at them; pieces need not end
    // at a row's end, as the browser sees one continuous text.
    append_html(out, tsv.substr(0, cut), true);
    tsv.remove_prefix(cut);
    file.write(out);
    // Clearing leaves the string ready for the next piece, so it holds about one piece of escaped
    // text at a time instead of the whole table.
    out.clear();
  }
  out.append("</pre>\n");
}

// Returns plain text for both the list of clans and the heading of the drawing, so the two read
// the same; the callers escape it. A clan with one removed member reads like "maternal clan of 7:
// 4 sequenced members, 1 conflict, 1 removed", and the parts after that appear when they apply.
std::string clan_heading(const ConflictGraph& graph, const GraphClan& clan,
                         const Pedigree& pedigree) {
  std::string text = std::string(graph.line == Line::paternal ? "paternal" : "maternal") +
                     " clan of " + pedigree.id_text(clan.root);
  // A root without a name, or with an empty one, is given by its ID alone, without empty brackets.
  if (auto name = graph.names.find(clan.root); name != graph.names.end() && !name->second.empty())
    text += " (" + name->second + ")";
  text += ": " + plural(clan.sequenced, "sequenced member") + ", " +
          plural(clan.conflicts, "conflict") + ", " + std::to_string(clan.removed) + " removed";
  // Said only when the two differ; otherwise the heading would name the same individual twice.
  if (clan.top != clan.root) text += "; their lines meet at " + pedigree.id_text(clan.top);
  if (clan.left_out > 0)
    text +=
        "; drawn around its conflicts: " + plural(clan.left_out, "sequenced member") + " left out";
  return text;
}

// Works in two passes over the clans: first the list of links, then the drawings. The layout is
// run in between, for all clans at once, so the loop that writes the sections only picks up its
// results.
void append_clans(std::string& out, OutputFile& file, const ConflictGraph& graph,
                  const Pedigree& pedigree) {
  // Returning here leaves out the legend and the list and does not call the layout. The sentence
  // stays in the string for the caller to write.
  if (graph.clans.empty()) {
    out.append("<p>No clan is drawn: no maternal clan holds a conflict.</p>\n");
    return;
  }
  out.append("<p>").append(std::to_string(graph.clans.size()));
  out.append(graph.clans.size() == 1 ? " clan is drawn" : " clans are drawn");
  // The sentence goes on only when clans were left out, for example "2 clans are drawn, the 2 of
  // the 9 clans with conflicts that have the most"; otherwise it ends after its first half.
  if (graph.left_out_clans > 0)
    out.append(", the ")
        .append(std::to_string(graph.clans.size()))
        .append(" of the ")
        .append(std::to_string(graph.conflicting_clans))
        .append(" clans with conflicts that have the most; --graph-clans chooses others");
  out.append(".</p>\n<ul class=\"legend\">\n");
  for (const std::string& line : legend_lines(graph)) {
    out.append("<li>");
    append_html(out, line);
    out.append("</li>\n");
  }
  out.append("</ul>\n<ol class=\"clan-list\">\n");
  for (std::size_t k = 0; k < graph.clans.size(); ++k) {
    // Numbered from 1 by position, as the section IDs below are. Both loops have to go over the
    // clans in the same order, or a link would lead to another clan's drawing.
    out.append("<li><a href=\"#clan-").append(std::to_string(k + 1)).append("\">");
    append_html(out, clan_heading(graph, graph.clans[k], pedigree));
    out.append("</a></li>\n");
  }
  out.append("</ol>\n");
  // The DOT texts, the drawings and the error messages are matched to the clans by position, so
  // each of these lists must keep the order of graph.clans. The DOT texts are kept after the
  // layout because a clan without a drawing shows its text instead.
  const std::vector<std::string> dots = clan_dots(graph, pedigree);
  std::vector<std::string> errors;
  const std::vector<std::string> svgs = lay_out_svg(dots, errors);
  for (std::size_t k = 0; k < graph.clans.size(); ++k) {
    const GraphClan& clan = graph.clans[k];
    // The ID is the target of the list's links and, through the script, of the tables' links. The
    // string is left inside the id attribute here; the closing quote comes with data-clan.
    out.append("<section class=\"clan\" id=\"clan-").append(std::to_string(k + 1));
    // The root's ID as the tables write it, so that their clan fields find it.
    std::string root = pedigree.id_text(clan.root);
    // The script uses this value as a key and looks up a row's clan field in it, so one differing
    // character would lose the link. Tabs and line ends become spaces and a double quote becomes a
    // single one: 7"b is stored as 7'b. The escaping that follows changes nothing for the script,
    // as the browser undoes it.
    for (char& c : root) c = c == '\t' || c == '\r' || c == '\n' ? ' ' : c == '"' ? '\'' : c;
    out.append("\" data-clan=\"");
    append_html(out, root);
    out.append("\">\n<h3>");
    append_html(out, clan_heading(graph, clan, pedigree));
    out.append("</h3>\n");
    // An empty drawing stands for a failed layout, and it is decided clan by clan: one that could
    // not be drawn falls back to its DOT text while the others keep their pictures. The SVG is
    // appended unescaped because the browser has to read it as markup.
    if (!svgs[k].empty()) {
      out.append("<div class=\"drawing\">\n").append(svgs[k]).append("</div>\n");
    } else {
      out.append("<p class=\"note\">");
      // The message is the beginning of the sentence that the next text continues, so it should
      // read as a clause without a full stop.
      append_html(out, errors[k]);
      out.append(
          ", so the clan is given as DOT text: save it as clan.dot and run <code>dot -Tsvg "
          "clan.dot -o clan.svg</code> (Graphviz; Debian: apt-get install graphviz).</p>\n"
          "<pre class=\"dot\">");
      // Line ends are kept so that the text can be copied from the page as DOT; without this they
      // would appear as \x0A.
      append_html(out, dots[k], true);
      out.append("</pre>\n");
    }
    out.append("</section>\n");
    // Written clan by clan, so that the string holds one drawing at a time. The first write also
    // takes the legend and the list of clans.
    file.write(out);
    out.clear();
  }
}

// A raw literal, so that the backslashes of the arrow characters (\25B2) reach the browser; in an
// ordinary literal C++ would read them as escapes of its own. The selectors depend on the classes
// written by the functions above and on the aria-sort attribute that the script sets on a heading.
// The scroll margin of the sections keeps a link's target from ending up under the navigation bar,
// which stays at the top.
constexpr std::string_view style = R"CSS(
:root { color-scheme: light; --line: #d0d4da; --muted: #5b6470; --accent: #1f4e9c; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
       margin: 0; color: #1d232b; background: #f6f7f9; }
header { background: #1f2f46; color: #fff; padding: 14px 24px; }
header h1 { margin: 0; font-size: 21px; font-weight: 600; }
header p { margin: 2px 0 0; color: #c9d3e0; }
nav { background: #fff; border-bottom: 1px solid var(--line); padding: 8px 24px; position: sticky;
      top: 0; z-index: 2; }
nav a { margin-right: 18px; color: var(--accent); text-decoration: none; font-weight: 500; }
main { padding: 8px 24px 40px; max-width: 1500px; }
section.part { background: #fff; border: 1px solid var(--line); border-radius: 6px;
               padding: 6px 18px 16px; margin: 16px 0; }
h2 { font-size: 18px; margin: 10px 0 6px; }
h3 { font-size: 15px; margin: 14px 0 6px; font-weight: 600; }
p.lead { color: var(--muted); margin: 0 0 8px; }
table { border-collapse: collapse; }
table.figures th, table.figures td { padding: 3px 12px 3px 0; text-align: left;
                                     border-bottom: 1px solid #eceef1; vertical-align: top; }
table.figures th[scope=row] { font-weight: 500; white-space: nowrap; }
table.figures tbody.indices th, table.figures tbody.indices td { font-weight: 600;
                                                                 border-top: 2px solid var(--line); }
table.figures td:last-child, table.figures tbody.indices td:last-child { color: var(--muted);
                                                                        font-weight: 400; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
table.figures td.number { white-space: nowrap; }
.controls { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center; margin: 6px 0 8px; }
.controls label { color: var(--muted); }
.controls select, .controls input { font: inherit; padding: 2px 6px; border: 1px solid #b8bfc9;
                                    border-radius: 4px; }
.count { color: var(--muted); }
.scroll { max-height: 70vh; overflow: auto; border: 1px solid var(--line); border-radius: 4px; }
table.data { font-size: 13px; width: 100%; }
table.data th { position: sticky; top: 0; background: #eef1f5; cursor: pointer; text-align: left;
                padding: 4px 8px; border-bottom: 1px solid var(--line); white-space: nowrap; }
table.data th[aria-sort=ascending]::after { content: " \25B2"; font-size: 10px; }
table.data th[aria-sort=descending]::after { content: " \25BC"; font-size: 10px; }
table.data td { padding: 2px 8px; border-bottom: 1px solid #eef0f3; white-space: nowrap; }
table.data tbody tr:nth-child(even) { background: #fafbfc; }
table.data a, ol.clan-list a { color: var(--accent); }
button { font: inherit; margin-top: 8px; padding: 3px 12px; }
ul.legend { color: var(--muted); font-size: 13px; padding-left: 18px; }
section.clan { border-top: 1px solid var(--line); margin-top: 12px; }
section.part, section.clan { scroll-margin-top: 48px; }
section.clan:target h3 { background: #fff4c2; }
.drawing { overflow: auto; max-height: 85vh; border: 1px solid #eceef1; border-radius: 4px; }
.drawing svg { display: block; height: auto; max-width: none; }
/* The layout measured its text in Helvetica's widths: fonts of those widths first. */
.drawing svg text { font-family: Helvetica, Arial, "Liberation Sans", "Nimbus Sans", sans-serif; }
pre.dot { max-height: 40vh; overflow: auto; background: #f3f4f6; padding: 8px; font-size: 12px; }
p.note { color: #8a4b00; }
pre#selftest { background: #111; color: #9f9; padding: 8px; }
)CSS";

// Goes into the page unescaped, so it must not contain a closing script tag, not even in a comment
// or string, since the browser would end the script there. It looks its elements up as soon as it
// runs. Filters and sorting work on the parsed rows, and only the rows shown, 200 more at each
// click, become table cells, which keeps large tables usable. The full list of rows is copied
// before sorting, so that clearing the filters can start from it again. A column sorts as numbers
// when its non-empty fields are all numeric.
constexpr std::string_view script = R"JS(
"use strict";
(function () {
  const problems = [];
  window.addEventListener("error", (e) => problems.push("script error: " + e.message));
  const byId = (id) => document.getElementById(id);
  // The drawn clans by the ID of their root, for the links of the tables.
  const clanAnchor = new Map();
  for (const s of document.querySelectorAll("section.clan")) clanAnchor.set(s.dataset.clan, s.id);
  const numeric = /^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$/;

  function parseTsv(text) {
    const lines = text.split("\n");
    if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
    const header = lines.length > 0 ? lines[0].split("\t") : [];
    const rows = new Array(Math.max(lines.length - 1, 0));
    for (let i = 1; i < lines.length; ++i) rows[i - 1] = lines[i].split("\t");
    return { header, rows };
  }

  // One table of the page: its rows from the TSV text in NAME-data, shown
  // a page at a time, sorted by a click on a column's heading, filtered by
  // the column `choose` (a list), the clan (its exact ID) and a search of
  // every field. The columns in `linked` link to their clan's drawing.
  function makeTable(name, choose, linked) {
    const data = parseTsv(byId(name + "-data").textContent);
    const header = data.header;
    const chooseCol = header.indexOf(choose);
    const clanCol = header.indexOf("clan");
    const linkedCols = linked.map((n) => header.indexOf(n)).filter((c) => c >= 0);
    const table = byId(name + "-table");
    const select = byId(name + "-select");
    const clanInput = byId(name + "-clan");
    const search = byId(name + "-search");
    const more = byId(name + "-more");
    const count = byId(name + "-count");
    const page = 200;
    const self = { header, rows: data.rows, total: data.rows.length, view: data.rows, shown: page, select, clanInput, search };
    let sortCol = -1;
    let sortDir = 1;
    let lower = null;
    const isNumeric = header.map((_, c) =>
      data.rows.length > 0 && data.rows.every((r) => r[c] === undefined || r[c] === "" || numeric.test(r[c])));

    const values = new Map();
    if (chooseCol >= 0) for (const r of data.rows) values.set(r[chooseCol], (values.get(r[chooseCol]) || 0) + 1);
    for (const [value, n] of [...values].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))) {
      const option = document.createElement("option");
      option.value = value;
      option.textContent = (value === "" ? "(empty)" : value) + " (" + n + ")";
      select.appendChild(option);
    }
    self.counts = values;

    const headRow = table.createTHead().insertRow();
    const headings = header.map((h, c) => {
      const th = document.createElement("th");
      th.textContent = h;
      th.tabIndex = 0;
      th.title = "sort by " + h;
      th.addEventListener("click", () => sortBy(c));
      th.addEventListener("keydown", (e) => { if (e.key === "Enter") sortBy(c); });
      headRow.appendChild(th);
      return th;
    });
    self.headings = headings;
    const body = table.tBodies.length > 0 ? table.tBodies[0] : table.createTBody();
    self.body = body;

    function compare(a, b) {
      const x = a[sortCol] === undefined ? "" : a[sortCol];
      const y = b[sortCol] === undefined ? "" : b[sortCol];
      if (x === y) return 0;
      if (x === "") return 1;  // empty fields last, either way
      if (y === "") return -1;
      if (isNumeric[sortCol]) return (Number(x) - Number(y)) * sortDir;
      return (x < y ? -1 : 1) * sortDir;
    }
    function sortBy(c) {
      sortDir = sortCol === c ? -sortDir : 1;
      sortCol = c;
      headings.forEach((th, i) => th.setAttribute("aria-sort", i !== c ? "none" : sortDir > 0 ? "ascending" : "descending"));
      apply();
    }
    function apply() {
      const chosen = select.value;
      const clan = clanInput.value.trim();
      const q = search.value.trim().toLowerCase();
      let rows = data.rows;
      // Each row's text for the search, made at the first search.
      if (q !== "" && lower === null) lower = new Map(data.rows.map((r) => [r, r.join("\t").toLowerCase()]));
      if (chosen !== "" || clan !== "" || q !== "")
        rows = rows.filter((r) => (chosen === "" || r[chooseCol] === chosen) &&
                                  (clan === "" || r[clanCol] === clan) &&
                                  (q === "" || lower.get(r).includes(q)));
      if (sortCol >= 0) rows = (rows === data.rows ? rows.slice() : rows).sort(compare);
      self.view = rows;
      self.shown = page;
      render();
    }
    function render() {
      const rows = self.view;
      const n = Math.min(self.shown, rows.length);
      const fragment = document.createDocumentFragment();
      for (let i = 0; i < n; ++i) {
        const r = rows[i];
        const tr = document.createElement("tr");
        for (let c = 0; c < header.length; ++c) {
          const td = document.createElement("td");
          const text = r[c] === undefined ? "" : r[c];
          const anchor = clanCol >= 0 && text !== "" && linkedCols.includes(c) ? clanAnchor.get(r[clanCol]) : undefined;
          if (anchor !== undefined) {
            const a = document.createElement("a");
            a.href = "#" + anchor;
            a.textContent = text;
            a.title = "the drawing of clan " + r[clanCol];
            td.appendChild(a);
          } else {
            td.textContent = text;
          }
          if (isNumeric[c]) td.className = "number";
          tr.appendChild(td);
        }
        fragment.appendChild(tr);
      }
      body.replaceChildren(fragment);
      let text = rows.length === data.rows.length ? data.rows.length + " rows"
                                                 : rows.length + " of " + data.rows.length + " rows match";
      if (rows.length > n) text += "; the first " + n + " are shown";
      count.textContent = text;
      more.hidden = rows.length <= n;
    }
    select.addEventListener("change", apply);
    clanInput.addEventListener("input", apply);
    search.addEventListener("input", apply);
    more.addEventListener("click", () => { self.shown += page; render(); });
    self.rowTexts = (c) => [...body.rows].map((tr) => tr.cells[c].textContent);
    render();
    return self;
  }

  const tables = {
    verdicts: makeTable("verdicts", "verdict", ["clan"]),
    breaks: makeTable("breaks", "kind", ["clan", "above", "below"]),
  };

  // With #selftest, the page checks itself as a user would use it and
  // writes what it found into #selftest.
  function selftest() {
    const results = [];
    const check = (what, holds) => results.push((holds ? "ok   " : "FAIL ") + what);
    const v = tables.verdicts;
    const id = v.header.indexOf("id");
    const conflicts = v.header.indexOf("conflicts");
    const verdict = v.header.indexOf("verdict");
    const clan = v.header.indexOf("clan");
    const before = v.rowTexts(id).join("\n");
    v.headings[conflicts].click();
    v.headings[conflicts].click();
    const counts = v.rowTexts(conflicts).map(Number);
    const sorted = v.rowTexts(id).join("\n");
    check("sorting by conflicts changes the rows shown", v.total > 1 && sorted !== before);
    check("the rows shown run from the most conflicts down", counts.every((x, i) => i === 0 || counts[i - 1] >= x));
    let rare = null;
    for (const [value, n] of v.counts) if (rare === null || n < v.counts.get(rare)) rare = value;
    v.select.value = rare;
    v.select.dispatchEvent(new Event("change"));
    const verdicts = v.rowTexts(verdict);
    check("choosing a verdict shows only its rows", v.view.length === v.counts.get(rare) && v.view.length < v.total &&
          verdicts.length > 0 && verdicts.every((x) => x === rare));
    v.select.value = "";
    v.select.dispatchEvent(new Event("change"));
    const someClan = v.rowTexts(clan)[0];
    v.clanInput.value = someClan;
    v.clanInput.dispatchEvent(new Event("input"));
    const clans = v.rowTexts(clan);
    // Fewer rows, unless every row is of that clan.
    const others = v.rows.some((r) => r[clan] !== someClan);
    check("a clan's ID shows only its rows", (v.view.length < v.total || !others) && clans.length > 0 &&
          clans.every((x) => x === someClan));
    v.clanInput.value = "";
    v.clanInput.dispatchEvent(new Event("input"));
    const name = v.header.indexOf("name");
    const query = (v.rowTexts(name)[0] || v.rowTexts(id)[0]).toUpperCase();
    v.search.value = query;
    v.search.dispatchEvent(new Event("input"));
    const found = [...v.body.rows].map((tr) => [...tr.cells].map((td) => td.textContent).join("\t").toLowerCase());
    check("a search shows only the rows that hold its text, in any case",
          v.view.length < v.total && found.length > 0 && found.every((t) => t.includes(query.toLowerCase())));
    v.search.value = "";
    v.search.dispatchEvent(new Event("input"));
    check("clearing the filters shows every row again", v.view.length === v.total);
    const drawn = [...document.querySelectorAll("section.clan")];
    check("every drawn clan has its SVG (" + drawn.length + " clans)",
          drawn.length > 0 && drawn.every((s) => s.querySelector("svg g") !== null));
    check("no script error", problems.length === 0);
    const failed = results.filter((r) => r.startsWith("FAIL")).length;
    const out = byId("selftest");
    out.textContent = (failed === 0 ? "selftest: all " + results.length + " checks hold"
                                    : "selftest: " + failed + " of " + results.length + " checks fail") +
                      "\n" + results.concat(problems).join("\n");
    out.hidden = false;
  }
  if (location.hash === "#selftest") selftest();
})();
)JS";

}  // namespace

// Makes text fit for both element content and quoted attributes, which is why the two kinds of
// quotes are replaced too. What cannot be shown is spelled out as \x and two hex digits instead of
// being dropped, so odd bytes in an ID or name stay visible. It appends to the string and leaves
// what is already there.
void append_html(std::string& out, std::string_view text, bool keep_lines) {
  static const char hex[] = "0123456789ABCDEF";
  std::size_t i = 0;
  while (i < text.size()) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up, and the range tests
    // below would then go wrong.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The loop moves on by this length, so it relies on getting 1 for an ASCII character: the
    // cases that write an entity do not set it. The default branch sets it anew for what it
    // escapes.
    std::size_t len = utf8_length(text, i);
    // C1 control characters are well-formed UTF-8 but show nothing.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        // Printable ASCII passes as it is. With keep_lines, tab and line feed do too; without it
        // they are escaped like other control characters, a tab as \x09. A carriage return is
        // escaped either way.
        if ((c >= 0x20 && c < 0x7F) || (keep_lines && (c == '\t' || c == '\n'))) {
          out.push_back(static_cast<char>(c));
        } else if (len > 1 && !c1) {
          out.append(text.substr(i, len));
        } else {
          // A C1 control is escaped as its two bytes, so C2 85 becomes \xC2\x85, while C2 A0, the
          // first character after that range, is passed on. Anything else here is a control
          // character or a byte that starts no well-formed sequence; it is taken alone, so that
          // reading resumes at the very next byte.
          len = c1 ? 2 : 1;
          for (std::size_t k = 0; k < len; ++k) {
            const unsigned char e = static_cast<unsigned char>(text[i + k]);
            // The high four bits give the first digit and the low four the second: 0x1B is written
            // as \x1B.
            out.append("\\x").push_back(hex[e >> 4]);
            out.push_back(hex[e & 15]);
          }
        }
    }
    i += len;
  }
}

// Puts the sections out in the order of the page. The string is shared with append_table() and
// append_clans(), which empty it on the way, so nothing here may count on its earlier content, and
// text must be added before the call that it should precede.
void write_report_page(const PageInputs& in, OutputFile& file) {
  std::string out;
  out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
  out.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  out.append("<meta name=\"generator\" content=\"matriline ");
  append_html(out, in.version);
  out.append("\">\n<title>matriline: ");
  append_html(out, in.input_name);
  out.append("</title>\n<style>").append(style).append("</style>\n</head>\n<body>\n");
  out.append("<header><h1>matriline report: ");
  append_html(out, in.input_name);
  out.append(
      "</h1><p>the pedigree checked against its maternally inherited haplotypes, by "
      "matriline ");
  append_html(out, in.version);
  out.append("</p></header>\n");
  // The four links need sections with exactly these IDs below; verdicts and breaks are also the
  // names under which the script finds the two tables.
  out.append(
      "<nav><a href=\"#summary\">Summary</a><a href=\"#verdicts\">Verdicts</a><a "
      "href=\"#breaks\">Breaks</a><a href=\"#clans\">Clans</a></nav>\n<main>\n");
  out.append(
      "<noscript><p class=\"note\">The tables need JavaScript; their rows are in the "
      "page's source as TSV text.</p></noscript>\n");
  // Stays hidden and empty unless the page is opened with #selftest, when the script fills it with
  // the outcome of its checks and shows it.
  out.append("<pre id=\"selftest\" hidden></pre>\n");

  out.append(
      "<section class=\"part\" id=\"summary\">\n<h2>Summary</h2>\n<p class=\"lead\">The "
      "figures of Table2.txt.</p>\n");
  append_summary(out, in.table2);
  out.append("</section>\n");

  out.append(
      "<section class=\"part\" id=\"verdicts\">\n<h2>Verdicts</h2>\n<p class=\"lead\">One "
      "row per sequenced individual, as --verdicts writes it: its clan, conflicts, "
      "pruning's choice and the diagnosis' verdict. Click a heading to sort.</p>\n");
  // The column that the list of choices filters by is named here as the list's caption and again
  // in the script's makeTable() call, which does the filtering; the two should name the same
  // column. The same holds for the breaks below.
  append_table(out, file, "verdicts", "verdict", in.verdicts);
  out.append("</section>\n");

  out.append(
      "<section class=\"part\" id=\"breaks\">\n<h2>Breaks</h2>\n<p class=\"lead\">The "
      "fewest events that explain every maternal clan, as --breaks writes them: a link "
      "row's bracket runs from above down to below. The IDs of a drawn clan link to its "
      "drawing.</p>\n");
  append_table(out, file, "breaks", "kind", in.breaks);
  out.append("</section>\n");

  out.append("<section class=\"part\" id=\"clans\">\n<h2>Clans</h2>\n");
  append_clans(out, file, in.graph, in.pedigree);
  // The script stands after the sections because it reads the tables' text and the drawn clans at
  // once, without waiting for the page to load; placed earlier, it would not find them.
  out.append("</section>\n</main>\n<script>")
      .append(script)
      .append("</script>\n</body>\n</html>\n");
  // Writes what has gathered since the last write: at least the end of the page with the script,
  // and with no clan drawn the sentence that says so as well.
  file.write(out);
}

}  // namespace matriline
