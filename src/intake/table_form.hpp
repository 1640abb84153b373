// The table form: a pedigree, or a table of haplotypes, as delimited text
// whose header row names the columns. Finds the delimiter and the column of
// each role, then hands every data row on as one TextRecord.
//
// Columns are found by their header names, compared without regard to case
// and outer blanks (the aliases are in role_aliases()); other columns are
// ignored. Decisions taken here:
// - two columns that would give one role are an error naming them, unless
//   --columns chooses that role's column; a name that two columns share
//   (two "notes" columns, say) matters only when a role or a --columns
//   choice would read it;
// - --columns is a list ROLE=COLUMN separated by commas, ROLE one of id,
//   father, mother, haplotype, name, family, sex, birth, herd (any case),
//   COLUMN a header
//   name (any case) or, when it is all digits, a column number from 1; a
//   column it chooses is not looked at again by the roles found by name,
//   and one column cannot serve two roles;
// - a family column keys the rows' IDs and parents by family and ID; a
//   herd column keys nothing (animals move between herds): it ranks the
//   candidate mothers only;
// - a birth value is a year or a date holding one four-digit year (1990,
//   1990-09-15, 15.09.1990, 9/15/1990): digit groups apart by single '-',
//   '.' or '/', one of four digits and at most two others of one or two;
//   anything else is not known;
// - a haplotype table reads only the ID, haplotype and family roles, so its
//   other columns may be named anything; its choice of columns is
//   --haplotype-columns, with those three roles;
// - a data row with fewer fields than the last column in use needs, or
//   with a quote that fails (see delimited_table.hpp), is an unreadable
//   record: warned about by its line, handed on with `unreadable` set.
// A header fault throws the input RunError that says it, in one line,
// before any record is handed on, so that the run ends before any report is
// written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intake/text_record.hpp"
#include "model/diagnostics.hpp"
#include "model/line.hpp"

namespace matriline {

class WorkerPool;

// What the table is read for: a pedigree needs an ID and a mother column
// and may have father, haplotype, name, family, sex, birth and herd
// columns; a haplotype
// table needs an ID and a haplotype column and may have a family column.
enum class TableKind : std::uint8_t { pedigree, haplotypes };

enum TableRole : std::uint8_t {
  role_id,
  role_father,
  role_mother,
  role_haplotype,
  role_name,
  role_family,
  role_sex,
  role_birth,
  role_herd
};
inline constexpr std::size_t table_role_count = 9;

// The header names that give a role, lower case.
std::span<const std::string_view> role_aliases(TableRole role);

// The year of a table's birth value (see above); 0 when it gives none.
std::int32_t birth_year_of(std::string_view value);

// The kinds of the row warnings, as Diagnostics::say_record counts them.
inline constexpr std::string_view table_quote_warnings = "table row with a bad quote";
inline constexpr std::string_view table_short_row_warnings = "table row with too few fields";

struct TableOptions {
  std::string name = "table";  // how diagnostics name the file
  char delimiter = 0;          // 0: found from the header row
  std::string columns;         // the --columns (or --haplotype-columns) text; empty: by header name
  // --line paternal: a pedigree row needs its father column, not its
  // mother's.
  Line line = Line::maternal;
};

// What the header row says: where the data rows start and which column
// gives each role.
struct TableHeader {
  TableKind kind = TableKind::pedigree;
  char delimiter = ',';
  std::int64_t line = 0;  // the line where the header row starts
  // Each role's column, counted from 0; -1 when the table has none.
  std::array<int, table_role_count> column = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  // --columns markers=FIRST..LAST: one column per Y-STR marker, from
  // markers_from to the one before markers_to, whose values make the
  // haplotype NAME=VALUE NAME=VALUE ...; markers_from -1: none.
  int markers_from = -1, markers_to = -1;
  std::vector<std::string> marker_names;
  std::size_t fields_needed = 0;  // a data row needs this many fields to be read
  std::size_t data_start = 0;     // the byte after the header row
  std::int64_t data_line = 0;     // and its line
};

// Reads the header row of `bytes`, the whole file; a header that cannot be
// used throws the input RunError that says why.
TableHeader open_table(std::string_view bytes, TableKind kind, const TableOptions& options);

// Hands each data row after the header to `sink` in file order, one record
// each, and warns about the unreadable ones; returns how many rows there were.
std::int64_t read_table_rows(std::string_view bytes, const TableHeader& header,
                             const TableOptions& options, Diagnostics& diagnostics,
                             const RecordSink& sink);

// How read_table_batches cuts a table: chunks of about `bytes` bytes, each
// split into `pieces` stretches of rows read on the pool's threads.
struct TableChunks {
  std::size_t bytes = 0;
  std::size_t pieces = 1;
};

// Reads the data rows as read_table_rows does, a chunk at a time (see
// TableChunks), and hands each chunk's records to `sink` as one batch. The
// warnings about unreadable rows are not said but handed over with their
// records (TextRecord::warning), for registration to say in their turn.
// The last batch is empty, so that the records of every other one are had
// until the next batch has been taken. Returns how many rows there were.
std::int64_t read_table_batches(std::string_view bytes, const TableHeader& header,
                                const TableOptions& options, WorkerPool& pool,
                                const TableChunks& chunks, const BatchSink& sink);

// open_table, then read_table_rows.
void read_table(std::string_view bytes, TableKind kind, const TableOptions& options,
                Diagnostics& diagnostics, const RecordSink& sink);

}  // namespace matriline
