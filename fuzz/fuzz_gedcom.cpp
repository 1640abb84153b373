// Fuzz target: the GEDCOM reader on any bytes.
//
// Besides the sanitizers, it checks:
// - a refused input hands over no record and says nothing, and its reason is
//   one line;
// - every record's line is at least 1 and greater than the one before, and
//   is a level-0 line that names INDI;
// - ID, father and mother lie inside the input, hold no line end and no
//   outer blanks, and a readable record has an ID; a name holds no slash, no
//   line end and no outer blanks, and there is none without has_name;
// - every diagnostic is one line that begins with "matriline: ";
// - records, warnings and refusal stay the same when the line ends are all
//   made LF, CR LF or CR, and when a UTF-8 byte order mark is put before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.hpp"
#include "intake/gedcom_form.hpp"

namespace {

using namespace fuzz_checks;

using matriline::TextRecord;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool has_outer_blank(std::string_view text) {
  return !text.empty() && (is_blank(text.front()) || is_blank(text.back()));
}

bool has_line_end(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The physical lines of the input after its byte order mark.
std::vector<std::string_view> lines_of(std::string_view input) {
  if (input.substr(0, 3) == byte_order_mark) input.remove_prefix(3);
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < input.size()) {
    std::size_t to = input.find_first_of("\r\n", from);
    if (to == std::string_view::npos) to = input.size();
    lines.push_back(input.substr(from, to - from));
    from = to + (input.compare(to, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

bool names_indi(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (line.substr(i, 1) != "0" || i + 1 >= line.size() || !is_blank(line[i + 1])) return false;
  for (std::size_t at = i; at + 4 <= line.size(); ++at) {
    std::string word(line.substr(at, 4));
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (word == "INDI") return true;
  }
  return false;
}

// A record as plain values, for comparisons across runs.
struct Record {
  std::int64_t line = 0;
  bool unreadable = false;
  bool has_name = false;
  std::string id, father, mother, name;
  bool operator==(const Record&) const = default;
};

struct Read {
  std::optional<std::string> refused;
  std::vector<Record> records;
  std::string diagnostics;
  bool operator==(const Read&) const = default;
};

Read read(std::string_view input) {
  Read out;
  const std::vector<std::string_view> lines = lines_of(input);
  matriline::Diagnostics says{nullptr, &out.diagnostics};
  try {
    matriline::read_gedcom(input, says, [&](const TextRecord& r) {
      const std::string where = "record at line " + std::to_string(r.line);
      expect(r.line >= 1 && r.line <= static_cast<std::int64_t>(lines.size()),
             where + ": a line of the input");
      expect(out.records.empty() || r.line > out.records.back().line, where + ": lines increase");
      expect(names_indi(lines[r.line - 1]), where + ": a level-0 INDI line");
      expect(!r.has_haplotype && r.haplotype.empty() && r.family.empty(),
             where + ": no haplotype and no family");
      for (std::string_view field : {r.id, r.father, r.mother}) {
        expect(field.empty() || inside(field, input), where + ": a pointer inside the input");
        expect(!has_line_end(field) && !has_outer_blank(field),
               where + ": no line end and no outer blank in a pointer");
      }
      expect(r.unreadable == r.id.empty(), where + ": an ID unless unreadable");
      expect(r.name.find('/') == std::string_view::npos && !has_line_end(r.name) &&
                 !has_outer_blank(r.name),
             where + ": no slash, line end or outer blank in the name");
      expect(r.has_name || r.name.empty(), where + ": no name without has_name");
      out.records.push_back(Record{r.line, r.unreadable, r.has_name, std::string(r.id),
                                   std::string(r.father), std::string(r.mother),
                                   std::string(r.name)});
    });
  } catch (const matriline::RunError& e) {
    out.refused = e.message();
  }
  says.close_record_warnings();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Read got = read(input);
  check_diagnostics_form(got.diagnostics);
  check_refusal(got.refused, got.records.empty(), got.diagnostics);
  for (std::string_view end : {"\n", "\r\n", "\r"})
    expect(read(with_line_ends(input, end)) == got, "the same reading whatever the line ends");
  if (!input.starts_with(byte_order_mark) && !input.starts_with("\xFF\xFE") &&
      !input.starts_with("\xFE\xFF"))
    expect(read(std::string(byte_order_mark) + std::string(input)) == got,
           "the same reading after a byte order mark");
  return 0;
}
