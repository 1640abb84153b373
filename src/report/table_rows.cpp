// Groups of rows made ahead on the pool, taken in order by the writer.
#include "report/table_rows.hpp"

#include <vector>

#include "platform/ordered_pipeline.hpp"
#include "platform/tuning.hpp"

namespace matriline {

void write_rows_in_order(std::size_t rows, const RowFormat& format, WorkerPool& pool,
                         OutputFile& out) {
  constexpr std::size_t per_group = tuning::table_group_rows;
  const std::size_t groups = (rows + per_group - 1) / per_group;
  if (groups == 0) return;
  // A table of a few groups is made on the calling thread alone.
  const unsigned helpers = rows < tuning::parallel_table_rows ? 0 : WorkerPool::usual_shares() - 1;
  PipelineShape shape;
  shape.count = groups;
  shape.window = helpers == 0 ? 1 : 2 * std::size_t{helpers};
  shape.producers = helpers;
  std::vector<TextBlock> blocks;
  blocks.reserve(shape.window);
  for (std::size_t i = 0; i < shape.window; ++i) blocks.emplace_back(out.line_end());
  run_ordered(
      pool, shape,
      [&](std::size_t g) {
        TextBlock& block = blocks[g % shape.window];
        block.clear();
        const std::size_t end = std::min(rows, (g + 1) * per_group);
        for (std::size_t row = g * per_group; row < end; ++row) format(row, block);
        return g + 1 < groups;
      },
      [&](std::size_t g) {
        out.write(blocks[g % shape.window]);
        return true;
      });
}

}  // namespace matriline
