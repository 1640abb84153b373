// Reading the haplogroup tree table through the delimited-table reader.
#include "intake/haplogroup_tree.hpp"

#include "intake/delimited_table.hpp"

namespace matriline {

namespace {

// OR with 0x20 folds ASCII capitals to small letters ("P", 0x50, becomes 0x70), so "Parent" and
// "PARENT" match too. The length test comes first because the loop reads six characters unchecked.
bool is_parent_heading(std::string_view field) {
  if (field.size() != 6) return false;
  static constexpr std::string_view parent = "parent";
  for (std::size_t i = 0; i < 6; ++i)
    if ((field[i] | 0x20) != parent[i]) return false;
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_haplogroup_tree(std::string_view bytes,
                                                                      const std::string& name,
                                                                      Diagnostics& d) {
  std::vector<std::pair<std::string, std::string>> tree;
  const char delimiter = find_delimiter(bytes);
  if (delimiter == 0)
    throw RunError(FailureKind::input,
                   "cannot read " + quoted(name) +
                       ": its first row has no tab, comma or semicolon between a label and its "
                       "parent");
  DelimitedReader reader(bytes, delimiter);
  TableRow row;
  bool first = true;
  while (reader.next(row)) {
    // Only the first row the reader yields can be a heading; a later row whose second field is
    // "parent" is kept as data.
    const bool heading = first && row.fields.size() >= 2 && is_parent_heading(row.fields[1]);
    first = false;
    if (heading) continue;
    // The field count is tested before the two fields are indexed, so a one-field row reaches the
    // warning instead of an access past the end.
    if (row.fault != RowFault::none || row.fields.size() < 2 || row.fields[0].empty() ||
        row.fields[1].empty()) {
      d.say_record("haplogroup tree row",
                   quoted(name) + " line " + std::to_string(row.line) +
                       ": no label and parent label; the row is passed over");
      continue;
    }
    // Rows are kept in file order, and a label given twice stays in the list twice.
    tree.emplace_back(std::string(row.fields[0]), std::string(row.fields[1]));
  }
  // Closed before the empty check, so that the row warnings come out even when the throw below
  // ends the reading.
  d.close_record_warnings();
  if (tree.empty())
    throw RunError(FailureKind::input,
                   "cannot read " + quoted(name) + ": it holds no label with a parent");
  return tree;
}

}  // namespace matriline
