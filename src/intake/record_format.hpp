// The native record format: a leading field, the individual's, father's and
// mother's IDs, and an optional haplotype, separated by ','; records end with
// CR, or with LF in a file that holds no CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace matriline {

inline bool is_space(unsigned char c) {
  return c == 32 || (c >= 9 && c <= 13);
}

// What ends a record. A file that holds a CR byte anywhere is read with CR
// ends and its LF bytes dropped; one that holds LF bytes and no CR is Unix
// text, whose LF bytes end records as CR does.
enum class LineEnds : std::uint8_t { cr, lf };

inline char record_end(LineEnds ends) {
  return ends == LineEnds::cr ? '\r' : '\n';
}
// The byte that is dropped wherever it stands: LF with CR ends, CR with LF
// ends (where a CR turned up too late to read the input again).
inline char dropped_byte(LineEnds ends) {
  return ends == LineEnds::cr ? '\n' : '\r';
}

// The `end` bytes in [p, p + n): the records that end there. Counted in byte
// lanes that the compiler turns into vector instructions; std::count did
// about 3 GB/s here, this 16-25 GB/s, and every chunk is counted once or
// twice.
std::size_t count_record_ends(const char* p, std::size_t n, char end = '\r');

// True when the raw bytes of one record (between two record ends, with CR
// ends) hold an LF that has other bytes on both sides: a line that ended
// with LF alone, read together with the next. LF bytes at either end of
// the record are the rest of a CR LF or LF CR line end.
bool lf_inside(std::string_view raw);

// What is said about the bytes after the last record end, which form no
// record: "" when there are none.
std::string unended_note(std::string_view name, LineEnds ends, bool saw_end, std::size_t left);

// Outcome of reading one integer field.
enum class IntField { ok, no_integer, out_of_range };

// Reads an integer at `pos`: whitespace, an optional sign right before the
// digits, then digits up to the first other byte, whose place goes to `stop`.
IntField read_int_field(std::string_view text, std::size_t pos, std::int32_t& value,
                        std::size_t* stop = nullptr);

// One record text split into its fields, before registration.
struct ParsedRecord {
  enum Kind : std::uint8_t {
    empty,
    well_formed,
    few_separators,
    empty_field,
    bad_integer,
    out_of_range
  };
  // Notes for the warnings, in one byte so that a record stays 32 bytes.
  enum Note : std::uint8_t {
    lf_inside = 1,        // the raw record held an LF inside (set by the reader)
    holds_semicolon = 2,  // few_separators, and the text holds three ';' or more
    holds_tab = 4,        // few_separators, and the text holds three tabs or more
    text_after_id = 8,    // well_formed, with non-blank text after an integer:
    text_after_father = 16,
    text_after_mother = 32,
  };
  static constexpr std::uint8_t text_after_integer =
      text_after_id | text_after_father | text_after_mother;
  Kind kind = empty;
  std::uint8_t bad_field = 0;  // 2, 3 or 4 for the two integer faults
  bool has_haplotype = false;
  std::uint8_t notes = 0;
  std::int32_t ids[3] = {0, 0, 0};
  std::string_view token;

  // The first integer field (2, 3 or 4) with text after its integer; 0 if none.
  int first_field_with_text() const {
    if (notes & text_after_id) return 2;
    if (notes & text_after_father) return 3;
    if (notes & text_after_mother) return 4;
    return 0;
  }
};
static_assert(sizeof(ParsedRecord) <= 32, "a parsed record keeps to half a cache line");

// Splits one record text (the bytes before its end, dropped bytes removed)
// into its fields.
ParsedRecord parse_record(std::string_view text, char sep);

// The text of integer field `field` (2, 3 or 4) of a record that has that
// many separators, without its outer blanks: how a warning quotes it.
std::string_view field_text(std::string_view text, char sep, int field);

// Names an integer field (2, 3 or 4) in diagnostics.
const char* field_name(int field);
// The same, as a warning names an ID by its field: "ID", "father ID", "mother ID".
const char* field_label(int field);

}  // namespace matriline
