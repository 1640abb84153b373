// The sequencing plan as a TSV table: one row per pick, in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/sequencing_plan.hpp"
#include "model/pedigree.hpp"
#include "report/output_file.hpp"
#include "report/table_names.hpp"

namespace matriline {

inline constexpr std::string_view plan_header =
    "rank\tid\tname\tlinks_tested\tbrackets_narrowed\treason";

// The header and a row per pick with LF line ends. The reason says where
// the tested links lie and which bracket the pick splits:
// "line to 5 (3 links); trunk from 5 down to 9 (2 links); splits 1-13 (6
// links) at 4", its parts joined by "; ".
void write_plan_table(const Pedigree& pedigree, const std::vector<PlanPick>& picks,
                      const TableNames& names, OutputFile& out);

}  // namespace matriline
