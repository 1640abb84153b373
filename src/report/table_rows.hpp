// The rows of a TSV table, formatted in groups on the pool's threads and
// written in order while the next groups are formatted.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"
#include "report/text_block.hpp"

namespace matriline {

// Adds row `row`, with its line end, to the block.
using RowFormat = std::function<void(std::size_t row, TextBlock& block)>;

// Writes rows 0 to rows - 1 to `out`, in order. `format` is called from
// several threads at once for a large table, so it may only read what it
// shares with the other rows.
void write_rows_in_order(std::size_t rows, const RowFormat& format, WorkerPool& pool,
                         OutputFile& out);

}  // namespace matriline
