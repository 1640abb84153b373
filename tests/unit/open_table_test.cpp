// The open-addressing table: every entry is found again under either
// probing, through collisions, wrap-around at the end of the slots and
// growth; fill() says when the table passes its limit; entries placed by
// the caller or moved into someone else's room are found as well.
#include "platform/open_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace matriline {
namespace {

struct Entry {
  std::int32_t key;  // 0: empty
  std::int32_t value;
  bool empty() const { return key == 0; }
};

// Hashes that collide on purpose: every key of one group of 8 has the same
// hash, and under scaled probing the groups crowd the end of the slots, so
// that probes wrap around.
template <Probing probing>
std::uint64_t crowded_hash(std::int32_t key) {
  const auto group = static_cast<std::uint64_t>(key / 8);
  if constexpr (probing == Probing::masked) return group * 0x9E3779B97F4A7C15ull >> 7;
  return ~std::uint64_t{0} - (group % 4);  // the last slots
}

template <Probing probing>
struct Config {
  static constexpr Probing value = probing;
};

template <typename C>
class OpenTableTest : public testing::Test {
 protected:
  static constexpr Probing probing = C::value;
  using Table = OpenTable<Entry, tuning::Fraction{3, 4}, probing>;
  static std::uint64_t hash(std::int32_t key) { return crowded_hash<probing>(key); }
  static auto is(std::int32_t key) {
    return [key](const Entry& e) { return e.key == key; };
  }
  static std::int32_t find(const Table& t, std::int32_t key) {
    const Entry& e = t.probe(hash(key), is(key));
    return e.empty() ? -1 : e.value;
  }
  // A table of `size` slots with keys 1 to n, grown as fill() asks.
  static Table filled(std::size_t size, std::int32_t n) {
    Table t(size);
    for (std::int32_t key = 1; key <= n; ++key) {
      Entry& slot = t.probe(hash(key), is(key));
      EXPECT_TRUE(slot.empty()) << key;
      const std::size_t before = t.size();
      const bool over = t.fill(slot, {key, 10 * key});
      EXPECT_EQ(over, t.used() * 4 > before * 3) << key;
      if (over) t.resize(2 * t.size(), [](const Entry& e) { return hash(e.key); });
    }
    return t;
  }
};

using Configs = testing::Types<Config<Probing::masked>, Config<Probing::scaled>>;
class ConfigNames {
 public:
  template <typename C>
  static std::string GetName(int) {
    return C::value == Probing::masked ? "Masked" : "Scaled";
  }
};
TYPED_TEST_SUITE(OpenTableTest, Configs, ConfigNames);

TYPED_TEST(OpenTableTest, FindsEveryEntryThroughCollisionsAndGrowth) {
  using T = TestFixture;
  const auto t = T::filled(16, 3000);
  EXPECT_EQ(t.used(), 3000u);
  EXPECT_LE(t.used() * 4, t.size() * 3);
  EXPECT_GE(t.size(), 4096u);
  for (std::int32_t key = 1; key <= 3000; ++key) ASSERT_EQ(T::find(t, key), 10 * key) << key;
  for (std::int32_t key : {3001, 3008, 5000, -1}) EXPECT_EQ(T::find(t, key), -1) << key;
  // A found slot is the entry itself: writing it changes the value.
  auto u = T::filled(16, 100);
  u.probe(T::hash(42), T::is(42)).value = 7;
  EXPECT_EQ(T::find(u, 42), 7);
  EXPECT_EQ(T::find(u, 41), 410);
}

TYPED_TEST(OpenTableTest, PlacedAndMovedEntriesAreFound) {
  using T = TestFixture;
  const std::size_t size = TestFixture::probing == Probing::masked ? 256 : 200;
  // Placed by the caller, in an order of its own.
  typename T::Table placed(size);
  for (std::int32_t key = 150; key >= 1; --key) placed.place(T::hash(key), {key, key + 1});
  EXPECT_EQ(placed.used(), 150u);
  for (std::int32_t key = 1; key <= 150; ++key) ASSERT_EQ(T::find(placed, key), key + 1) << key;

  // Moved into a room that the table does not own, touched first.
  auto t = T::filled(size, 120);
  ZeroedArray<Entry> block(3 * size);
  t.move_into(
      &block[size], size, ZeroedArray<Entry>(), [](const Entry& e) { return T::hash(e.key); },
      true);
  EXPECT_EQ(t.used(), 120u);
  std::size_t in_block = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i].empty()) continue;
    EXPECT_TRUE(i >= size && i < 2 * size) << i;
    ++in_block;
  }
  EXPECT_EQ(in_block, 120u);
  for (std::int32_t key = 1; key <= 120; ++key) ASSERT_EQ(T::find(t, key), 10 * key) << key;

  // Every entry visited once; a table moved from has no slots.
  std::map<std::int32_t, int> visits;
  t.for_each([&](const Entry& e) { ++visits[e.key]; });
  ASSERT_EQ(visits.size(), 120u);
  for (const auto& [key, n] : visits) EXPECT_EQ(n, 1) << key;
  typename T::Table moved = std::move(t);
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(moved.used(), 120u);
  EXPECT_EQ(T::find(moved, 77), 770);
}

// Under masked probing the limit may be any fraction; with 1/2 a table of 8
// takes 4 entries before fill() asks for room.
TEST(OpenTable, HalfFullLimit) {
  OpenTable<Entry, tuning::Fraction{1, 2}> t(8);
  std::vector<bool> over;
  for (std::int32_t key = 1; key <= 5; ++key) {
    Entry& slot = t.probe(static_cast<std::uint64_t>(key), [](const Entry&) { return false; });
    over.push_back(t.fill(slot, {key, key}));
  }
  EXPECT_EQ(over, (std::vector<bool>{false, false, false, false, true}));
}

}  // namespace
}  // namespace matriline
