// Unit tallies and detail lists, read from the state the comparison left.
#include "report/unit_tallies.hpp"

#include <charconv>
#include <cstring>
#include <vector>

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
  // Each position's ID, formatted once into a fixed slot that is copied
  // whole: lines can list millions of partners.
  struct IdText {
    char text[16];
    std::size_t length;
  };
  std::vector<IdText> ids(s.h_list.size());
  for (std::size_t j = 0; j < s.h_list.size(); ++j) {
    IdText& id = ids[j];
    const auto [end, ec] = std::to_chars(id.text, id.text + sizeof id.text,
                                         s.ID_table[static_cast<std::size_t>(s.h_list[j])]);
    id.length = static_cast<std::size_t>(end - id.text);
  }
  TextBlock block;
  for (std::size_t j = 0; j < s.h_list.size(); ++j) {
    const std::size_t unit = static_cast<std::size_t>(s.h_list[j]);
    const bool head = s.conflict_count[unit] != 0;
    const std::vector<std::int32_t>* partners =
        j < s.conflict_partners.size() ? &s.conflict_partners[j] : nullptr;
    const std::size_t count = partners != nullptr ? partners->size() : 0;
    if (head || count > 0) {
      // An ID takes at most 11 bytes: each entry fits in 16 with its ','.
      char* start = block.room((count + 1) * sizeof(IdText::text) + 2);
      char* p = start;
      if (head) {
        std::memcpy(p, ids[j].text, sizeof ids[j].text);
        p += ids[j].length;
        *p++ = ':';
      }
      for (std::size_t i = 0; i < count; ++i) {
        const IdText& id = ids[static_cast<std::size_t>((*partners)[i])];
        std::memcpy(p, id.text, sizeof id.text);
        p += id.length;
        *p++ = ',';
      }
      block.commit(static_cast<std::size_t>(p - start));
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
