// The drawings of the report page laid out as SVG by Graphviz's library, when
// the program was built with it (MATRILINE_GRAPHVIZ).
#pragma once

#include <string>
#include <vector>

namespace matriline {

// Whether this build lays drawings out itself.
bool lays_out_svg();

// One SVG element per DOT text, laid out by Graphviz's dot layout, from its
// "<svg" on (no XML prologue, no comments). A text that could not be laid
// out, or every text in a build without Graphviz, gives an empty string and
// its reason in `errors` (at the same index; empty when laid out).
std::vector<std::string> lay_out_svg(const std::vector<std::string>& dots,
                                     std::vector<std::string>& errors);

}  // namespace matriline
