// Fuzz target: the PLINK .fam reader on any bytes, checked against a plain
// reading of the same lines.
//
// Besides the sanitizers, it checks:
// - a refused input hands over no record and says nothing, and its reason is
//   one line; a NUL byte always refuses;
// - every record's line is at least 1 and greater than the one before;
//   every field lies inside the input, is not empty and holds no blank and
//   no line end; an unreadable record has no fields;
// - every diagnostic is one line that begins with "matriline: ";
// - the records are those of a plain reading (every CR LF, CR and LF a line
//   end, fields split at blanks), and stay the same when the line ends are
//   all made LF, CR LF or CR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.hpp"
#include "intake/fam_form.hpp"

namespace {

using namespace fuzz_checks;

using matriline::TextRecord;

// A record as plain values, for comparisons across runs.
struct Record {
  std::int64_t line = 0;
  bool unreadable = false;
  std::string fields[4];
  bool operator==(const Record&) const = default;
};

struct Read {
  std::optional<std::string> refused;
  std::vector<Record> records;
  std::string diagnostics;
};

Read read(std::string_view input) {
  Read out;
  matriline::Diagnostics says{nullptr, &out.diagnostics};
  try {
    matriline::read_fam(input, says, [&](const TextRecord& r) {
      const std::string where = "record at line " + std::to_string(r.line);
      expect(r.line >= 1, where + ": line from 1");
      expect(out.records.empty() || r.line > out.records.back().line, where + ": lines increase");
      expect(!r.has_haplotype && !r.has_name && r.haplotype.empty() && r.name.empty(),
             where + ": no haplotype and no name");
      Record record;
      record.line = r.line;
      record.unreadable = r.unreadable;
      const std::string_view fields[4] = {r.family, r.id, r.father, r.mother};
      for (int i = 0; i < 4; ++i) {
        if (r.unreadable) {
          expect(fields[i].empty(), where + ": an unreadable record has no fields");
          continue;
        }
        expect(!fields[i].empty() && inside(fields[i], input),
               where + ": a field inside the input");
        expect(fields[i].find_first_of(" \t\r\n") == std::string_view::npos,
               where + ": no blank or line end in a field");
        record.fields[i] = std::string(fields[i]);
      }
      out.records.push_back(std::move(record));
    });
  } catch (const matriline::RunError& e) {
    out.refused = e.message();
  }
  says.close_record_warnings();
  return out;
}

// The same lines read the plain way: the text with every line end made LF,
// split into lines, each split at blanks.
Read plain_reading(std::string_view input) {
  Read out;
  if (input.find('\0') != std::string_view::npos) {
    out.refused = "NUL";
    return out;
  }
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  std::string text;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      text.push_back(input[i]);
    }
  }
  std::int64_t line = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    ++line;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = from; i <= to; ++i) {
      if (i == to || text[i] == ' ' || text[i] == '\t') {
        if (!field.empty()) fields.push_back(field);
        field.clear();
      } else {
        field.push_back(text[i]);
      }
    }
    from = to + 1;
    if (fields.empty()) continue;
    if (out.records.empty() && fields.size() < 4) {
      out.refused = "short first line";
      return out;
    }
    Record record;
    record.line = line;
    record.unreadable = fields.size() < 4;
    for (std::size_t i = 0; i < 4 && !record.unreadable; ++i) record.fields[i] = fields[i];
    out.records.push_back(std::move(record));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Read got = read(input);
  check_diagnostics_form(got.diagnostics);
  check_refusal(got.refused, got.records.empty(), got.diagnostics);
  const Read plain = plain_reading(input);
  expect(got.refused.has_value() == plain.refused.has_value(),
         "refused as the plain reading is: " + got.refused.value_or("read") + " against " +
             plain.refused.value_or("read"));
  expect(got.records == plain.records, "the records of the plain reading");

  for (std::string_view end : {"\n", "\r\n", "\r"}) {
    const std::string variant = with_line_ends(input, end);
    const Read again = read(variant);
    expect(again.refused.has_value() == got.refused.has_value(), "refused whatever the line ends");
    expect(again.records == got.records, "the same records whatever the line ends");
    expect(again.diagnostics == got.diagnostics, "the same warnings whatever the line ends");
  }
  return 0;
}
