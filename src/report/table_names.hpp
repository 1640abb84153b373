// The names that the TSV tables print, by unit: a view of each name where
// the input keeps it, without a copy, and a copy of each name that had to
// be recoded or read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/worker_pool.hpp"

namespace matriline {

class TableNames {
 public:
  // The name that the input keeps for a unit, or an empty view for none;
  // called from several threads at once.
  using InPlace = std::function<std::string_view(std::int32_t unit)>;
  using Copies = std::unordered_map<std::int32_t, std::string>;

  // No name at all.
  TableNames() = default;
  // Names in place.
  explicit TableNames(InPlace in_place) : in_place_(std::move(in_place)) {}
  // Only the names given, by unit.
  explicit TableNames(Copies copies) : copies_(std::move(copies)) {}
  // A view of each name of `by_unit` (empty: none), which outlives this.
  explicit TableNames(const std::vector<std::string_view>& by_unit);

  // The name of `unit`: its copy, if it has one, or the name in place.
  std::string_view operator()(std::int32_t unit) const {
    if (!copies_.empty())
      if (const auto copy = copies_.find(unit); copy != copies_.end()) return copy->second;
    return in_place_ ? in_place_(unit) : std::string_view();
  }
  bool has_copy(std::int32_t unit) const { return copies_.contains(unit); }
  // Copies that stand instead of the names in place from now on.
  void add_copies(Copies copies);
  // Only these copies from now on, no name in place.
  void set_copies(Copies copies) {
    in_place_ = nullptr;
    copies_ = std::move(copies);
  }

 private:
  InPlace in_place_;
  Copies copies_;
};

// The units from 1 to `units` - 1 for which `test` holds, in unit order;
// tested on the pool's threads, so `test` may only read what it shares.
std::vector<std::int32_t> units_where(std::size_t units,
                                      const std::function<bool(std::int32_t)>& test,
                                      WorkerPool& pool);

}  // namespace matriline
