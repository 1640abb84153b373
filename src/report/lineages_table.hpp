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
#include "report/table_names.hpp"

namespace matriline {

inline constexpr std::string_view lineages_header =
    "id\tname\tmother\tclan\tobserved\tinferred\tcertainty\tlineage";

// The header and a row per unit, in unit order, with LF line ends. An
// ambiguous row lists its possible line haplotypes in code order,
// comma-separated; a row without a clan (a line that runs into a cycle)
// leaves clan, inferred and lineage empty.
// `names` gives every unit's name; the rows are formatted on the pool's
// threads.
void write_lineages_table(const Pedigree& pedigree, const Lineages& lineages,
                          const TableNames& names, WorkerPool& pool, OutputFile& out);
// The same with the names by unit (empty: none known).
void write_lineages_table(const Pedigree& pedigree, const Lineages& lineages,
                          const std::vector<std::string_view>& names, WorkerPool& pool,
                          OutputFile& out);

}  // namespace matriline
