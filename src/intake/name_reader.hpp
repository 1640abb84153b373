// The leading field (the name) of chosen individuals, read from the pedigree
// bytes again under the reader's rules, for labels such as the drawing's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/pedigree.hpp"

namespace matriline {

// Names by unit index.
using UnitNames = std::unordered_map<std::int32_t, std::string>;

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
