// Reads the reports as text, the way a user would, and holds each figure
// against the summary's.
#include "support/summary_check.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <vector>

#include "report/run_summary.hpp"

namespace matriline::test_support {

namespace {

using Json = nlohmann::ordered_json;

// The lines of `text` without their line ends (CR LF or LF).
std::vector<std::string> lines(const std::string& text) {
  // A final line end adds no empty line, but an empty line in between is kept: "a\r\n\r\nb\r\n"
  // gives "a", "" and "b".
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    from = end + 1;
  }
  return out;
}

// A text as the summary holds it: bytes that are not UTF-8 become U+FFFD.
std::string as_summary_text(const std::string& text) {
  // The dump replaces invalid bytes instead of throwing, and parsing it back undoes the quoting
  // and escapes, so only the replacement remains.
  return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

// Gives an empty string both when the marker is absent and when nothing follows it.
std::string text_after(const std::string& line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  return at == std::string::npos ? std::string() : line.substr(at + marker.size());
}

// Reads "12 / 7" as 12. Empty or blank text leaves -1, while text that starts with something other
// than a number gives 0, which a failed stream extraction stores.
std::int64_t leading_number(const std::string& text) {
  std::istringstream in(text);
  std::int64_t n = -1;
  in >> n;
  return n;
}

}  // namespace

// A missing file or an unreadable summary returns at once. Differing figures are instead collected
// in `wrong`, each ended by "; ", so one call can report several.
std::string summary_disagreement(const std::map<std::string, std::string>& files,
                                 const std::string& summary_name, const std::string& verdicts_name,
                                 const std::string& diagnostics) {
  const auto file = [&](const std::string& name) -> const std::string* {
    const auto found = files.find(name);
    return found == files.end() ? nullptr : &found->second;
  };
  const std::string* summary_text = file(summary_name);
  if (summary_text == nullptr) return "no summary was written";
  if (summary_text->empty() || summary_text->back() != '\n' ||
      summary_text->find('\r') != std::string::npos)
    return "the summary does not end in LF, or holds CR";
  Json s;
  try {
    s = Json::parse(*summary_text);
  } catch (const Json::exception& e) {
    return std::string("the summary is not JSON: ") + e.what();
  }
  std::ostringstream wrong;
  // Compares as JSON values, so a null on one side differs from a number on the other.
  const auto expect = [&](const Json& got, const Json& want, const std::string& what) {
    if (got != want)
      wrong << what << ": summary " << got.dump() << ", reports " << want.dump() << "; ";
  };
  // An absent member becomes null here and so is reported as a difference.
  expect(s.value("format", Json()), 1, "format");

  // Table2.txt: the value after the last tab of each line, by its label.
  const std::string* table2 = file("Table2.txt");
  if (table2 == nullptr) return "no Table2.txt";
  const Json& t = s["table2"];
  std::map<std::string, std::string> by_label;
  // The label ends at the first tab and the value starts after the last one, so "A\tx\t12" files
  // "12" under "A". Lines without a tab are passed over.
  for (const std::string& line : lines(*table2)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) by_label[line.substr(0, tab)] = line.substr(line.rfind('\t') + 1);
  }
  // A label that Table2.txt lacks gives null rather than a number, so it cannot pass for a figure
  // of 0.
  const auto number = [&](const char* label) {
    return by_label.contains(label) ? Json(leading_number(by_label[label])) : Json();
  };
  expect(t["individuals"], number("No. of individuals in pedigree"), "individuals");
  expect(t["sequenced"], number("No. of individuals with sequenced haplotype"), "sequenced");
  expect(t["pairwise_mismatches"], number("No. of pairwise mismatches"), "pairwise_mismatches");
  // This line may be missing from the report, and the summary must then hold 0.
  if (by_label.contains("No. of unresolved pairs"))
    expect(t["unresolved_pairs"], number("No. of unresolved pairs"), "unresolved_pairs");
  else
    expect(t["unresolved_pairs"], 0, "unresolved_pairs (no line)");
  // One value carries two figures: "12 / 7" means 12 conflicts, held by ID 7.
  const std::string maximal = by_label["Maximal no. of conflicts/individual"];
  expect(t["max_conflicts"], leading_number(maximal), "max_conflicts");
  const std::string id = text_after(maximal, " / ");
  // The summary's null ID stands against the report's "0".
  expect(t["max_conflicts_id"].is_null() ? Json("0") : t["max_conflicts_id"], as_summary_text(id),
         "max_conflicts_id");
  expect(t["informative"], number("No. of informative individuals"), "informative");
  expect(t["participating"], number("No. of individuals participating in conflicts"),
         "participating");
  expect(t["conflicting_or_misplaced"], number("No. of conflicting or misplaced individuals"),
         "conflicting_or_misplaced");
  expect(t["pruned"], number("Pruned no. of conflicting individuals"), "pruned");
  const std::vector<std::string> table2_lines = lines(*table2);
  // The indices are the table's last line. They are compared as text, with the summary's numbers
  // formatted by fixed6, so rounding to the printed digits cannot cause a difference.
  const std::string index_line = table2_lines.empty() ? "" : table2_lines.back();
  const auto index = [&](const char* member) {
    // A member that is not a number shows as "?", which makes the texts differ.
    return t[member].is_number() ? fixed6(t[member].get<double>()) : std::string("?");
  };
  const std::string shown = "HC index = " + index("hc_index") +
                            ", IC index = " + index("ic_index") +
                            ", MISPLACED index = " + index("misplaced_index");
  if (shown != index_line)
    wrong << "indices: summary \"" << shown << "\", Table2.txt \"" << index_line << "\"; ";

  // Table1.txt: "ID, HAPLOTYPE  \tN" after its header and an empty line.
  const std::string* table1 = file("Table1.txt");
  if (table1 == nullptr) return "no Table1.txt";
  const std::vector<std::string> rows = lines(*table1);
  const Json& removed = s["table1"];
  // Two lines come before the rows, so 3 removed units need 5 lines. With any other count the rows
  // are not paired up, and only the sizes are reported.
  if (!removed.is_array() || removed.size() + 2 != rows.size()) {
    wrong << "table1: " << removed.size() << " rows, Table1.txt " << rows.size() << " lines; ";
  } else {
    for (std::size_t i = 0; i < removed.size(); ++i) {
      const std::string& row = rows[i + 2];
      // The ID ends at the first ", " and the haplotype at the last two blanks and tab, so a
      // haplotype may itself hold ", ". In "7, H1  \t3" comma is 1 and tab is 5, which gives "7",
      // the 2 characters "H1" from position 3, and 3 from position 8.
      const std::size_t comma = row.find(", ");
      const std::size_t tab = row.rfind("  \t");
      if (comma == std::string::npos || tab == std::string::npos || tab < comma) {
        // Row i is at index i + 2, which is line i + 3 when counted from 1.
        wrong << "Table1.txt line " << i + 3 << " unread; ";
        continue;
      }
      Json want = Json::object();
      want["id"] = as_summary_text(row.substr(0, comma));
      want["haplotype"] = as_summary_text(row.substr(comma + 2, tab - comma - 2));
      want["open_conflicts"] = leading_number(row.substr(tab + 3));
      expect(removed[i], want, "table1 row " + std::to_string(i + 1));
    }
  }

  // main_output.txt: the pair records between the header and an empty line,
  // then the closing lines.
  const std::string* main_output = file("main_output.txt");
  if (main_output == nullptr) return "no main_output.txt";
  const std::vector<std::string> main_lines = lines(*main_output);
  std::int64_t records = 0;
  // Records start at index 2 and stop at the first empty line or the end of the file: two lines,
  // three records and an empty line count 3.
  while (2 + records < static_cast<std::int64_t>(main_lines.size()) &&
         !main_lines[static_cast<std::size_t>(2 + records)].empty())
    ++records;
  const Json& m = s["main_output"];
  expect(m["pair_records"], records, "pair_records");
  for (const std::string& line : main_lines) {
    if (line.find(" common ancestors out of ") != std::string::npos)
      expect(m["common_ancestor_pairs"], leading_number(text_after(line, " errors in ")),
             "common_ancestor_pairs");
    // "there are 2 misplaced units in 1 ..." gives 2 misplaced units and 1 branch. These closing
    // figures are compared only where their line occurs.
    if (line.starts_with("there are ")) {
      expect(m["misplaced_units"], leading_number(text_after(line, "there are ")),
             "misplaced_units");
      expect(m["branches"], leading_number(text_after(line, " misplaced units in ")), "branches");
    }
  }

  // The verdict table's verdict column, counted.
  if (!verdicts_name.empty()) {
    const std::string* verdicts = file(verdicts_name);
    if (verdicts == nullptr) return "no verdict table";
    std::map<std::string, std::int64_t> counted;
    const std::vector<std::string> verdict_rows = lines(*verdicts);
    // Keeps empty fields, so columns stay aligned with the header: "a\t\tb" gives three fields.
    const auto fields = [](const std::string& row) {
      std::vector<std::string> out(1);
      for (const char c : row)
        if (c == '\t')
          out.emplace_back();
        else
          out.back() += c;
      return out;
    };
    const std::vector<std::string> header = fields(verdict_rows.at(0));
    // Finds the column by its heading, so its place in the table may change.
    const std::size_t column = static_cast<std::size_t>(
        std::find(header.begin(), header.end(), "verdict") - header.begin());
    // at() throws when a row has no field in that column.
    for (std::size_t i = 1; i < verdict_rows.size(); ++i)
      ++counted[fields(verdict_rows[i]).at(column)];
    std::int64_t listed = 0;
    for (const auto& [verdict, units] : s["verdicts"].items()) {
      // A verdict the summary lists with 0 agrees with a table that never uses it.
      expect(units, counted.contains(verdict) ? counted[verdict] : 0, "verdict " + verdict);
      listed += units.get<std::int64_t>();
    }
    // The loop above visits only verdicts the summary names. One found in the table alone shows up
    // here, as the sum falls short of the rows without the header.
    expect(listed, static_cast<std::int64_t>(verdict_rows.size()) - 1, "verdict rows");
  }

  // Every warning said, and every one only counted ("... and N more
  // records like it").
  std::int64_t said = 0;
  for (const std::string& line : lines(diagnostics)) {
    // An ordinary line counts as one warning, and a closing "... and 5 more" line as 5, so three
    // lines followed by it make 8.
    const std::string more = text_after(line, "matriline: ... and ");
    said += more.empty() ? 1 : leading_number(more);
  }
  std::int64_t counted = 0;
  for (const auto& [kind, n] : s["warnings"].items()) {
    // Each warning must be counted under a named kind, so an empty name or "other" is itself a
    // disagreement.
    if (kind.empty() || kind == "other") wrong << "a warning without a kind of its own; ";
    counted += n.get<std::int64_t>();
  }
  expect(counted, said, "warnings");
  return wrong.str();
}

}  // namespace matriline::test_support
