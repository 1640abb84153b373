// A stable counting sort of many items by a small key, in shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

// Sorts the items 0 to count - 1 by key_of(item), below `keys`, keeping
// their order among equal keys: `start` becomes the first place of each key
// (keys + 1 entries, the last one count), and place(item, at) is called once
// for each item with its place. Items are shared out when there are many and
// the counts of every share by key take no more room than the items; each
// share then counts its stretch of items by key and places them from its
// own first places, so place() runs on several threads, for distinct places.
template <typename KeyOf, typename Place>
void counting_sort(std::size_t count, std::size_t keys, WorkerPool& pool,
                   std::vector<std::int32_t>& start, const KeyOf& key_of, const Place& place) {
  start.assign(keys + 1, 0);
  std::size_t shares = count >= tuning::parallel_clan_positions ? WorkerPool::default_threads() : 1;
  if (shares > 1 && keys * shares > count) shares = 1;
  if (shares <= 1) {
    for (std::size_t i = 0; i < count; ++i) ++start[static_cast<std::size_t>(key_of(i)) + 1];
    for (std::size_t k = 0; k < keys; ++k) start[k + 1] += start[k];
    std::vector<std::int32_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < count; ++i) place(i, next[static_cast<std::size_t>(key_of(i))]++);
    return;
  }
  // next[t * keys + k]: share t's count of key k, then its next place for k.
  std::vector<std::int32_t> next(shares * keys, 0);
  pool.run_range(count, shares, [&](std::size_t begin, std::size_t end, std::size_t t) {
    std::int32_t* own = next.data() + t * keys;
    for (std::size_t i = begin; i < end; ++i) ++own[static_cast<std::size_t>(key_of(i))];
  });
  std::int32_t at = 0;
  for (std::size_t k = 0; k < keys; ++k) {
    start[k] = at;
    for (std::size_t t = 0; t < shares; ++t) {
      const std::int32_t n = next[t * keys + k];
      next[t * keys + k] = at;
      at += n;
    }
  }
  start[keys] = at;
  pool.run_range(count, shares, [&](std::size_t begin, std::size_t end, std::size_t t) {
    std::int32_t* own = next.data() + t * keys;
    for (std::size_t i = begin; i < end; ++i) place(i, own[static_cast<std::size_t>(key_of(i))]++);
  });
}

}  // namespace matriline
