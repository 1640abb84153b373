// One record of a pedigree form whose IDs are text (a table with a header,
// a PLINK .fam, GEDCOM), as its reader hands it over for registration.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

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
  // A warning of the reader about the record that goes with it instead of
  // being said by the reader (a table read on several threads): said as a
  // record warning of this kind when the record is taken, in its turn.
  std::string_view warning_kind;
  std::string_view warning;
};

// Takes the records in file order.
using RecordSink = std::function<void(const TextRecord&)>;

// Records handed over together, in file order piece after piece: a table's
// chunk whose rows were split on several threads. Registration may change
// the records in place; they and what they view stay until the next batch
// has been taken, or the reading ends.
struct TextBatch {
  std::vector<std::span<TextRecord>> pieces;
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& piece : pieces) n += piece.size();
    return n;
  }
};

// Takes the batches in file order.
using BatchSink = std::function<void(TextBatch&)>;

}  // namespace matriline
