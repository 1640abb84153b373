// Fuzz target: the table reader on any bytes, checked against the tests'
// plain reader of delimited text and against its own promises.
//
// The first byte chooses the options (delimiter found or given, pedigree or
// haplotype table, one of a few --columns or --haplotype-columns texts, some
// with the family role); the rest is the table.
// Besides the sanitizers, it checks:
// - the rows, their lines and their quote faults are those of
//   test_support::plain_rows;
// - row lines start at 1 and grow; a faulted row has no fields and goes on
//   after the line of its quote;
// - every field is a view into the input, but for quoted fields whose
//   doubled quotes were halved, which are in the reader's own storage;
// - a header fault is one line of text and hands on no record; else every
//   data row is one record, in the order and on the lines of the rows, with
//   views as above, and the unreadable records are exactly the rows that
//   were warned about; every diagnostic is a line that begins with
//   "matriline: ".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.hpp"
#include "intake/delimited_table.hpp"
#include "intake/table_form.hpp"
#include "support/plain_table.hpp"

namespace {

using namespace fuzz_checks;

using namespace matriline;

// A view outside the input must be a field that unquoting changed: it holds
// a quote, and reading it is safe (the sanitizers see to that).
void expect_view(std::string_view field, std::string_view input, const std::string& what) {
  if (field.empty() || inside(field, input)) return;
  std::size_t quotes = 0;
  for (char c : field) quotes += c == '"';
  expect(quotes > 0, what + ": a view outside the input without a halved quote");
}

// The tokenizer over the whole input, against the plain reader; returns the
// lines of the rows after the first.
std::vector<std::int64_t> check_rows(std::string_view table, char delimiter) {
  const std::string rows = test_support::rows_of(table, delimiter);
  const std::string plain = test_support::plain_rows(table, delimiter);
  if (rows != plain)
    fail("rows differ from the plain reader's:\n  rows:  " + rows + "\n  plain: " + plain);
  DelimitedReader reader(table, delimiter);
  TableRow row;
  std::int64_t last = 0;
  std::vector<std::int64_t> lines;
  while (reader.next(row)) {
    expect(row.line > last, "row lines start at 1 and grow");
    if (last > 0) lines.push_back(row.line);
    last = row.line;
    if (row.fault != RowFault::none) {
      expect(row.fields.empty(), "a faulted row has no fields");
      expect(row.quote_line >= row.line, "a row's quote is on or after its first line");
      expect(row.resumes_at_end || row.resume_line == row.quote_line + 1,
             "reading goes on at the line after the quote's");
      expect(row.fault_field >= 1, "the faulted field counts from 1");
      last = row.resumes_at_end ? last : row.resume_line - 1;
      continue;
    }
    expect(!row.fields.empty(), "a row has a field");
    for (std::string_view f : row.fields) expect_view(f, table, "row field");
  }
  return lines;
}

void check_diagnostics(const std::string& said) {
  std::size_t at = 0;
  while (at < said.size()) {
    const std::size_t end = said.find('\n', at);
    expect(end != std::string::npos, "a diagnostic ends with LF");
    expect(said.compare(at, 11, "matriline: ") == 0, "a diagnostic begins with \"matriline: \"");
    at = end + 1;
  }
}

const char* const column_choices[] = {"",
                                      "id=1,mother=2",
                                      "id=2,mother=dam,haplotype=4",
                                      "haplotype=3",
                                      "mother=1,id=1",
                                      "ID = Mother , mother=iD",
                                      "id=x",
                                      "name=1,father=2,id=3,mother=4,haplotype=5"};
// With bit 6 of the first byte: choices with the family role.
const char* const family_choices[] = {"family=1",
                                      "family=1,id=2,haplotype=3",
                                      "family=FID,id=IID,mother=3",
                                      "family=2,id=2",
                                      "family=x",
                                      "Family = 3 , ID=1",
                                      "family=1,family=2",
                                      "id=1,haplotype=2,family=99"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view table(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A copy of exactly the table's bytes, so that any read past it is seen.
  const std::string bytes(table);
  const std::string_view input = bytes;

  TableOptions options;
  options.name = "fuzz.csv";
  constexpr char given[] = {0, ',', ';', '\t'};
  options.delimiter = given[mode & 3];
  const TableKind kind = (mode & 4) != 0 ? TableKind::haplotypes : TableKind::pedigree;
  options.columns = ((mode & 64) != 0 ? family_choices : column_choices)[(mode >> 3) & 7];

  const char found = find_delimiter(input);
  expect(found == 0 || found == '\t' || found == ',' || found == ';', "a delimiter of the three");
  const char delimiter = options.delimiter != 0 ? options.delimiter : found != 0 ? found : ',';
  const std::vector<std::int64_t> row_lines = check_rows(input, delimiter);

  std::string said;
  Diagnostics diagnostics{nullptr, &said};
  TableHeader h;
  try {
    h = open_table(input, kind, options);
  } catch (const RunError& e) {
    expect(e.kind() == FailureKind::input, "a header fault is an input failure");
    expect(!e.message().empty() && e.message().find('\n') == std::string::npos,
           "a header fault is one line");
    return 0;
  }
  expect(h.delimiter == delimiter, "the header's delimiter is the one given or found");
  expect(h.line >= 1 && (h.data_line > h.line || h.data_start == input.size()),
         "the data rows start after the header");
  expect(h.data_start <= input.size(), "the data rows start inside the input");
  expect(h.column[role_id] >= 0, "the table has an ID column");
  expect(h.column[kind == TableKind::pedigree ? role_mother : role_haplotype] >= 0,
         "the table has its second column");

  std::size_t records = 0;
  std::int64_t unreadable = 0;
  const std::int64_t rows =
      read_table_rows(input, h, options, diagnostics, [&](const TextRecord& r) {
        expect(records < row_lines.size(), "no more records than data rows");
        expect(r.line == row_lines[records], "a record is on the line of its row");
        ++records;
        expect(h.column[role_family] >= 0 || r.family.empty(),
               "only a table with a family column gives a family");
        expect(r.has_haplotype == (h.column[role_haplotype] >= 0), "has_haplotype");
        if (r.unreadable) {
          ++unreadable;
          expect(r.id.empty() && r.mother.empty(), "an unreadable record has no fields");
          return;
        }
        for (std::string_view f : {r.family, r.id, r.father, r.mother, r.haplotype, r.name})
          expect_view(f, input, "record field");
      });
  expect(rows == static_cast<std::int64_t>(records) && records == row_lines.size(),
         "every data row is one record");
  expect(unreadable == diagnostics.record_warnings(table_quote_warnings) +
                           diagnostics.record_warnings(table_short_row_warnings),
         "the unreadable records are the rows warned about");
  diagnostics.close_record_warnings();
  check_diagnostics(said);
  return 0;
}
