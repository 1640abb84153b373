// The lineage table: one TSV row per individual, sequenced or not, with its
// clan, its observed and inferred haplotypes and its lineage number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/lineage_inference.hpp"
#include "model/pedigree.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"

namespace matriline {

inline constexpr std::string_view lineages_header =
    "id\tname\tmother\tclan\tobserved\tinferred\tcertainty\tlineage";

// The header and a row per unit, in unit order, with LF line ends. An
// ambiguous row lists its possible line haplotypes in code order,
// comma-separated; a row without a clan (a line that runs into a cycle)
// leaves clan, inferred and lineage empty.
// `names` is by unit (empty: none known); a view per unit keeps the rows
// in one pass, without a lookup each. The rows are formatted on the pool's
// threads.
void write_lineages_table(const Pedigree& pedigree, const Lineages& lineages,
                          const std::vector<std::string_view>& names, WorkerPool& pool,
                          OutputFile& out);

}  // namespace matriline
