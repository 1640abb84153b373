// The steps model of Y-STR haplotypes: a haplotype is a list of
// MARKER=VALUE tokens (DYS393=13 DYS390=24 DYS385=11-14, the values of a
// multi-copy marker joined by '-'), and two haplotypes are as far apart as
// the repeat steps by which their shared markers differ.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace matriline {

// A haplotype read as markers: each marker once, by name (upper case),
// ascending, with its values ascending; tokens that are no MARKER=VALUE are
// kept as texts.
struct MarkerList {
  struct Marker {
    std::string name;
    std::vector<std::int32_t> values;
  };
  std::vector<Marker> markers;
  std::vector<std::string> unread;  // sorted
};

// Reads a list of MARKER=VALUE tokens separated by blanks or commas. A
// value is a whole number from 0, or several joined by '-' for a
// multi-copy marker; a marker named twice gathers the values of both.
MarkerList read_markers(std::string_view text);

// The steps between two lists, counted up to `limit` + 1 at most: over the
// markers both have, the absolute differences of their values, a
// multi-copy marker value by value in ascending order, and 1 for a marker
// with a different number of copies. Markers only one list has are left
// out. A token that is no marker adds 1 unless the other list holds the
// same text.
std::int32_t count_steps(const MarkerList& a, const MarkerList& b, std::int32_t limit);

// A text that two lists share exactly when they hold the same markers with
// the same values and the same unread tokens.
std::string marker_key(const MarkerList& list);

}  // namespace matriline
