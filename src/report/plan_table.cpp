// Rows of the sequencing plan.
#include "report/plan_table.hpp"

#include "report/tsv_text.hpp"

namespace matriline {

namespace {

// Composes the table in one block of text that goes to the file with a single write after the last
// row. A row's figures come straight from its pick, while its last field is a sentence that
// reason_of() puts together from the pick's link counts, with links_text() choosing between "1
// link" and "3 links". Ranks are the positions in the given list, which is not sorted here.
std::string links_text(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " link" : " links");
}

std::string reason_of(const Pedigree& p, const PlanPick& pick) {
  std::string reason;
  const auto part = [&](const std::string& text) {
    if (!reason.empty()) reason += "; ";
    reason += text;
  };
  // A count of zero drops its part, so the IDs named beside it are not read then. A pick with
  // three zero counts gets an empty reason.
  if (pick.line_links > 0)
    part("line to " + p.id_text(pick.meets) + " (" + links_text(pick.line_links) + ")");
  if (pick.trunk_links > 0)
    part("trunk from " + p.id_text(pick.meets) + " down to " + p.id_text(pick.trunk_bottom) + " (" +
         links_text(pick.trunk_links) + ")");
  if (pick.brackets_narrowed > 0)
    part("splits " + p.id_text(pick.bracket_above) + "-" + p.id_text(pick.bracket_below) + " (" +
         links_text(pick.bracket_links) + ") at " + p.id_text(pick.meets));
  return reason;
}

}  // namespace

void write_plan_table(const Pedigree& pedigree, const std::vector<PlanPick>& picks,
                      const TableNames& names, OutputFile& out) {
  TextBlock block(out.line_end());
  block.add(plan_header);
  block.end_line();
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const PlanPick& pick = picks[i];
    block.add(std::to_string(i + 1));
    block.add('\t');
    add_tsv_text(block, pedigree.id_text(pick.unit));
    block.add('\t');
    add_tsv_text(block, names(pick.unit));
    block.add('\t');
    block.add(std::to_string(pick.links_tested));
    block.add('\t');
    block.add(std::to_string(pick.brackets_narrowed));
    block.add('\t');
    add_tsv_text(block, reason_of(pedigree, pick));
    block.end_line();
  }
  out.write(block);
}

}  // namespace matriline
