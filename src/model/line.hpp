// Which parent's line a run follows: the mother's (what passes unchanged
// from mother to child, as mtDNA) or the father's (from father to son, as
// the Y chromosome), and how messages name the two parents under each.
#pragma once

#include <cstdint>
#include <string_view>

namespace matriline {

enum class Line : std::uint8_t { maternal, paternal };

// The parent whose links the line follows: "mother" or "father".
constexpr std::string_view line_parent(Line line) {
  return line == Line::paternal ? "father" : "mother";
}

// The other parent: "father" or "mother".
constexpr std::string_view other_parent(Line line) {
  return line == Line::paternal ? "mother" : "father";
}

// The line as the drawing and the messages name it: "maternal" or
// "paternal".
constexpr std::string_view line_name(Line line) {
  return line == Line::paternal ? "paternal" : "maternal";
}

}  // namespace matriline
