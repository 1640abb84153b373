// The leading field (the name) of individuals, for labels such as the
// drawing's: kept by unit as the reader reads the records, or read from the
// pedigree bytes again under the reader's rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/pedigree.hpp"
#include "platform/pages.hpp"

namespace matriline {

// Names by unit index.
using UnitNames = std::unordered_map<std::int32_t, std::string>;

// The name of every unit, kept by the reader as it registers the records:
// the last well-formed record of an ID gives its unit's name, as a second
// reading would. Names of up to 15 bytes stand in their unit's entry;
// longer ones in a block of the part of the ID index that set them, so
// that the threads of registration, one per part, set names at once.
class KeptNames {
 public:
  // Room for the units below `units`, from one thread between the others'.
  void make_room(std::size_t units);
  // Forgets every name, for a reading that starts again.
  void clear();
  // Sets the name of `unit`; threads may set names at once, each in its
  // own part (below IdIndex::part_count) and for units of its own.
  void set(std::size_t part, std::int32_t unit, std::string_view name);
  // Whether `unit` has a name (maybe an empty one), and the name.
  bool has(std::int32_t unit) const;
  std::string_view operator[](std::int32_t unit) const;
  // Whether the names were kept under the rules of a second reading (an
  // input read from its start); otherwise the names are read again.
  bool kept = false;

 private:
  // In bytes[15]: 0 for no name, the length + 1 of a name in the entry, or
  // long_name for one in a part's block.
  static constexpr char long_name = 17;
  struct Entry {
    char bytes[16];
  };
  ZeroedArray<Entry> entries_;
  std::string long_[IdIndex::part_count];
};

// The names of the wanted units (indexed by unit) that `names` holds.
UnitNames names_of(const KeptNames& names, const std::vector<bool>& wanted);

// Keeps the name of every wanted unit; the last well-formed record of an ID wins.
class NameReader {
 public:
  // `wanted` is indexed by unit.
  NameReader(const Pedigree& pedigree, std::vector<bool> wanted, char separator);
  void feed(std::string_view bytes);
  UnitNames take();

 private:
  void take_record(std::string_view text, UnitNames& names);
  const Pedigree& pedigree_;
  std::vector<bool> wanted_;
  char separator_;
  std::string pending_;  // the record text since the last CR, without LF
  UnitNames names_;
  // The same, read as Unix text, as long as no CR has come.
  bool saw_cr_ = false;
  std::string lf_pending_;
  UnitNames lf_names_;
};

// The names of the wanted units from the open input `fd`, read again from
// its start; none when it cannot be rewound, and a read that fails leaves
// the rest out (names only label things).
UnitNames read_names(int fd, const Pedigree& pedigree, std::vector<bool> wanted, char separator);

// The same from bytes in memory.
UnitNames read_names(std::string_view bytes, const Pedigree& pedigree, std::vector<bool> wanted,
                     char separator);

}  // namespace matriline
