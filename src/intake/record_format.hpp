// The native record format: a leading field, the individual's, father's and
// mother's IDs, and an optional haplotype, separated by ','; records end with CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace matriline {

inline bool is_space(unsigned char c) {
  return c == 32 || (c >= 9 && c <= 13);
}

// The CR bytes in [p, p + n): the records that end there. Counted in byte
// lanes that the compiler turns into vector instructions; std::count did
// about 3 GB/s here, this 16-25 GB/s, and every chunk is counted once or
// twice.
std::size_t count_record_ends(const char* p, std::size_t n);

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
  Kind kind = empty;
  std::uint8_t bad_field = 0;  // 2, 3 or 4 for the two integer faults
  bool has_haplotype = false;
  std::int32_t ids[3] = {0, 0, 0};
  std::string_view token;
};

// Splits one record text (the bytes before its CR, LF bytes removed) into
// its fields.
ParsedRecord parse_record(std::string_view text, char sep);

// Names an integer field (2, 3 or 4) in diagnostics.
const char* field_name(int field);

}  // namespace matriline
