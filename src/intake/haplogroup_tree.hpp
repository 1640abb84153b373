// The table of --haplogroup-tree: one row per label with its parent label,
// for nestings that the labels' names do not show (H below HV).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/diagnostics.hpp"

namespace matriline {

// Reads rows of label and parent label, delimited by tab, comma or
// semicolon (found from the first row); a first row whose second field is
// "parent" is a header. A row without both fields is warned about, naming
// its line, and passed over. A table from which nothing can be read (no
// row, or no delimiter) throws the input RunError that says why, once the
// warnings about its rows are said.
std::vector<std::pair<std::string, std::string>> read_haplogroup_tree(std::string_view bytes,
                                                                      const std::string& name,
                                                                      Diagnostics& diagnostics);

}  // namespace matriline
