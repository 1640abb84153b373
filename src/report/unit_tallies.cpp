// Unit tallies and detail lists, read from the state the comparison left.
#include "report/unit_tallies.hpp"

namespace matriline {

void tally_units(RunState& s) {
  const bool detail = s.settings.detail_output != 0;
  if (detail) s.files.conflicting_all.write("ID;   number of conflicts\n\n");
  for (std::size_t u = 0; u < static_cast<std::size_t>(s.unit_count); ++u) {
    if (s.informative_node[u] == 1) {
      if (detail) {
        s.files.informative_list.write_int(s.ID_table[u]);
        s.files.informative_list.put('\n');
      }
      ++s.informative_count;
    }
    if (s.conflict_count[u] != 0) {
      if (detail) {
        s.files.conflicting_all.write_int(s.ID_table[u]);
        s.files.conflicting_all.write(";  ");
        s.files.conflicting_all.write_int(s.conflict_count[u]);
        s.files.conflicting_all.put('\n');
      }
      ++s.participating_count;
    }
  }
}

void write_conflict_partners(RunState& s) {
  if (s.settings.detail_output == 0) return;
  OutputFile& out = s.files.explicit_matrix;
  // Each position's ID, formatted once: lines can list millions of partners.
  std::vector<std::string> ids(s.h_list.size());
  for (std::size_t j = 0; j < s.h_list.size(); ++j)
    ids[j] = std::to_string(s.ID_table[static_cast<std::size_t>(s.h_list[j])]);
  TextBlock block;
  for (std::size_t j = 0; j < s.h_list.size(); ++j) {
    const std::size_t unit = static_cast<std::size_t>(s.h_list[j]);
    const bool head = s.conflict_count[unit] != 0;
    if (head) {
      block.add(ids[j]);
      block.add(':');
    }
    if (j < s.conflict_partners.size())
      for (std::int32_t k : s.conflict_partners[j]) {
        block.add(ids[static_cast<std::size_t>(k)]);
        block.add(',');
      }
    if (head) block.end_line();
    if (block.size() >= (std::size_t{1} << 20)) {
      out.write(block);
      block.clear();
    }
  }
  out.write(block);
}

}  // namespace matriline
