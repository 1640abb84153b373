// The record numbers of chosen individuals of a native pedigree file, read
// from its bytes again under the reader's rules, so that a warning given
// after reading can name the record that a value came from.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/pedigree.hpp"

namespace matriline {

// Record numbers (from 1, every record counted as reading counts them) by
// unit index.
using UnitRecordNumbers = std::unordered_map<std::int32_t, std::int64_t>;

// For each of `units`: the last well-formed record of its ID that holds a
// haplotype field, the record its haplotype came from; with `first`, its
// first well-formed record instead (where the samples of a haplotype table
// are entered). From the open input `fd`, read again from its start (none
// when it cannot be rewound), or from bytes in memory.
UnitRecordNumbers find_records(int fd, const Pedigree& pedigree,
                               const std::vector<std::int32_t>& units, char separator, bool first);
UnitRecordNumbers find_records(std::string_view bytes, const Pedigree& pedigree,
                               const std::vector<std::int32_t>& units, char separator, bool first);

}  // namespace matriline
