// The names of the TSV tables, and the search for the few that need a copy.
#include "report/table_names.hpp"

#include "platform/tuning.hpp"

namespace matriline {

// The lambda holds `by_unit` by reference, so the vector itself must outlive this object, not just
// the text its views point to.
TableNames::TableNames(const std::vector<std::string_view>& by_unit)
    : in_place_([&by_unit](std::int32_t unit) {
        const auto at = static_cast<std::size_t>(unit);
        // A negative unit turns into a huge index here, so it gets the empty view like one past
        // the end.
        return at < by_unit.size() ? by_unit[at] : std::string_view();
      }) {}

void TableNames::add_copies(Copies copies) {
  if (copies_.empty()) {
    copies_ = std::move(copies);
    return;
  }
  // A later copy replaces an earlier one for the same unit.
  for (auto& [unit, name] : copies) copies_.insert_or_assign(unit, std::move(name));
}

std::vector<std::int32_t> units_where(std::size_t units,
                                      const std::function<bool(std::int32_t)>& test,
                                      WorkerPool& pool) {
  std::vector<std::int32_t> found;
  // Unit 0 is never tested; returning here also keeps a backward range, 1 to 0, from the pool.
  if (units <= 1) return found;
  // A few units are tested on the calling thread alone.
  const std::size_t shares = units < tuning::parallel_table_rows ? 1 : WorkerPool::usual_shares();
  // Each share appends to its own list, so no lock is needed.
  std::vector<std::vector<std::int32_t>> parts(shares);
  pool.run_range(WorkerPool::Range{1, units}, shares,
                 [&](std::size_t begin, std::size_t end, std::size_t share) {
                   for (std::size_t u = begin; u < end; ++u)
                     if (test(static_cast<std::int32_t>(u)))
                       parts[share].push_back(static_cast<std::int32_t>(u));
                 });
  // Joining by share number gives unit order provided lower shares cover lower units.
  for (const std::vector<std::int32_t>& part : parts)
    found.insert(found.end(), part.begin(), part.end());
  return found;
}

}  // namespace matriline
