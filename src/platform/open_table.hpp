// An open-addressing hash table with linear probing, over slots of the
// caller's type: the ID indexes and the small maps of registration use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"

namespace matriline {

// How a probe finds its first slot from a 64-bit hash.
enum class Probing {
  // The hash's low bits: the table's size is a power of 2.
  masked,
  // The hash's high bits, taken as a fraction of the table's size, which
  // may then be any size (the hash must spread its high bits).
  scaled,
};

// The slots stand in zero-filled pages (see ZeroedArray: on huge pages when
// large), and a slot of zero bytes is empty: Slot is trivially copyable,
// and slot.empty() is true for a zeroed one and for it alone among the
// slots in use. The table keeps no key of its own: a slot holds what the
// caller needs (a key or a tag of it, and a value), the caller gives each
// probe its key's hash and says which slot holds the key. The table is at
// most `load` full: fill() says when it is fuller, and the caller grows it
// (with resize(), or with reset() and place() in an order of its own).
// Entries are never removed.
template <typename Slot, tuning::Fraction load, Probing probing = Probing::masked>
class OpenTable {
  static_assert(std::is_trivially_copyable_v<Slot>);
  static_assert(load.num < load.den, "a full table would probe for ever");

 public:
  OpenTable() = default;
  // A table of `size` empty slots (a power of 2 under masked probing).
  explicit OpenTable(std::size_t size) { reset(size); }
  // A table moved from is left with no slots.
  OpenTable(OpenTable&& other) noexcept { swap(other); }
  OpenTable& operator=(OpenTable&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(OpenTable& other) noexcept {
    own_.swap(other.own_);
    std::swap(slots_, other.slots_);
    std::swap(size_, other.size_);
    std::swap(mask_, other.mask_);
    std::swap(used_, other.used_);
  }

  std::size_t size() const { return size_; }
  std::size_t used() const { return used_; }

  // The slot where the probe for `hash` starts: for a prefetch, or a look
  // at the likeliest entry ahead of the probe itself.
  const Slot& home_slot(std::uint64_t hash) const { return slots_[home(hash)]; }
  void prefetch(std::uint64_t hash) const { prefetch_address(&slots_[home(hash)]); }

  // The first slot on the probe for `hash` that is empty or that
  // is_key(slot) accepts. An empty slot is where the key goes, with fill().
  // The table must have slots.
  template <typename IsKey>
  Slot& probe(std::uint64_t hash, const IsKey& is_key) {
    return slots_[find(hash, is_key)];
  }
  template <typename IsKey>
  const Slot& probe(std::uint64_t hash, const IsKey& is_key) const {
    return slots_[find(hash, is_key)];
  }

  // Puts `value` into the empty slot that probe() returned. True when the
  // table is then fuller than its limit: it must grow before the next
  // fill(), and slots that probe() returned are then stale.
  bool fill(Slot& empty, const Slot& value) {
    empty = value;
    return ++used_ * load.den > size_ * load.num;
  }

  // Puts `value`, whose key is not in the table, into the first empty slot
  // of the probe for `hash`; the limit is the caller's to keep.
  void place(std::uint64_t hash, const Slot& value) {
    std::size_t i = home(hash);
    while (!slots_[i].empty()) i = next(i);
    slots_[i] = value;
    ++used_;
  }

  // Empties the table into `size` fresh slots of its own.
  void reset(std::size_t size) {
    ZeroedArray<Slot> room(size);
    Slot* at = room.data();
    adopt(at, size, std::move(room));
  }

  // Moves the entries into `size` fresh slots of the table's own, or into
  // the zero-filled `room` of `size` slots, which `owner` holds unless it
  // is someone else's (and then outlives the table). hash_of(slot) is the
  // hash of the key of an entry. With `touch`, every page of the new slots
  // is written once before the entries move in: a probe reads a slot before
  // it writes it, and on a fresh page that costs two faults (see
  // touch_pages).
  template <typename HashOf>
  void resize(std::size_t size, const HashOf& hash_of, bool touch = false) {
    ZeroedArray<Slot> room(size);
    Slot* at = room.data();
    move_into(at, size, std::move(room), hash_of, touch);
  }
  template <typename HashOf>
  void move_into(Slot* room, std::size_t size, ZeroedArray<Slot> owner, const HashOf& hash_of,
                 bool touch) {
    // The old slots stay until their entries have moved.
    const ZeroedArray<Slot> old_owner = std::exchange(own_, ZeroedArray<Slot>());
    const Slot* const old = slots_;
    const std::size_t old_size = size_;
    adopt(room, size, std::move(owner));
    if (touch) this->touch();
    for (std::size_t i = 0; i < old_size; ++i)
      if (!old[i].empty()) place(hash_of(old[i]), old[i]);
  }

  // Calls visit(slot) for every entry, in slot order.
  template <typename Visit>
  void for_each(const Visit& visit) const {
    for (std::size_t i = 0; i < size_; ++i)
      if (!slots_[i].empty()) visit(slots_[i]);
  }

  // Writes every memory page of the slots once, keeping their contents.
  void touch() { touch_pages(slots_, size_ * sizeof(Slot)); }

 private:
  template <typename IsKey>
  std::size_t find(std::uint64_t hash, const IsKey& is_key) const {
    std::size_t i = home(hash);
    while (!slots_[i].empty() && !is_key(slots_[i])) i = next(i);
    return i;
  }
  void adopt(Slot* room, std::size_t size, ZeroedArray<Slot> owner) {
    own_ = std::move(owner);
    slots_ = room;
    size_ = size;
    mask_ = size - 1;
    used_ = 0;
  }
  std::size_t home(std::uint64_t hash) const {
    if constexpr (probing == Probing::masked) {
      return static_cast<std::size_t>(hash) & mask_;
    } else {
      __extension__ using wide = unsigned __int128;
      return static_cast<std::size_t>((static_cast<wide>(hash) * size_) >> 64);
    }
  }
  std::size_t next(std::size_t i) const {
    if constexpr (probing == Probing::masked)
      return (i + 1) & mask_;
    else
      return i + 1 == size_ ? 0 : i + 1;
  }

  ZeroedArray<Slot> own_;  // the slots' room, unless it is someone else's
  Slot* slots_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

}  // namespace matriline
