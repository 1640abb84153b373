// One record of a pedigree form whose IDs are text (a table with a header,
// a PLINK .fam, GEDCOM), as its reader hands it over for registration.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace matriline {

// The fields as the file gives them: a table's quotes and the outer blanks
// of its unquoted fields already taken off, nothing else changed. Whether a
// field means "none" (an empty field, "0", "NA", ...) is registration's
// decision, not the reader's. The views are valid during the sink's call.
struct TextRecord {
  std::int64_t line = 0;    // the physical line where the record starts, from 1
  std::string_view family;  // a .fam's FID, a table's family: IDs are looked up within it
  std::string_view id;
  std::string_view father;
  std::string_view mother;
  std::string_view haplotype;
  std::string_view name;
  std::string_view herd;        // a table's herd: ranks candidate mothers, keys nothing
  std::int32_t birth_year = 0;  // the four-digit year of the birth date; 0: not known
  char sex = 0;                 // 'M' or 'F' where the form records it; 0: not known
  bool has_haplotype = false;   // the form has a haplotype field for this record
  bool has_name = false;
  // A record that the reader could not read (a row with too few fields, an
  // unterminated quote, an INDI without xref) and has warned about: it is
  // counted as a record and registers nothing.
  bool unreadable = false;
};

// Takes the records in file order.
using RecordSink = std::function<void(const TextRecord&)>;

}  // namespace matriline
