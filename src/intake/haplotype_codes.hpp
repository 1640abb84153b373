// Haplotype codes for the native reader, given on several threads: each
// piece of a chunk gives the haplotype texts of its records local codes as
// its thread parses them; then the pieces, in file order, give their
// distinct texts the pedigree's codes. Codes thus go out in order of first
// appearance, as entering one record after another gives them, while the
// string lookups of a chunk's records are spread over its threads and only
// its distinct texts are looked up once more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/pedigree.hpp"

namespace matriline {

// The hash by which haplotype texts are looked up.
std::uint64_t haplotype_hash(std::string_view text);

// The distinct haplotype texts of one piece, in order of first appearance,
// numbered from 0. The texts are views: they must outlive the codes' use.
class LocalHaplotypes {
 public:
  // The local code of `text`, the next one when it is new.
  std::uint32_t intern(std::string_view text);
  // Forgets every text, keeping the room.
  void clear();
  std::size_t size() const { return texts_.size(); }
  std::string_view text(std::size_t code) const { return texts_[code]; }
  std::uint64_t hash(std::size_t code) const { return hashes_[code]; }

 private:
  void grow();
  std::vector<std::uint32_t> slots_;  // by slot: local code + 1, 0 for none
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
};

// The pedigree's codes of the haplotype texts seen so far, over its
// haplotype_strings, which it extends as give_haplotype does.
class HaplotypeCodes {
 public:
  // The code of `text` (whose hash is `hash`) in `pedigree`, a new one
  // when it is first seen.
  std::int32_t code_of(std::uint64_t hash, std::string_view text, Pedigree& pedigree);

 private:
  void grow();
  std::vector<std::int32_t> slots_;    // by slot: code + 1, 0 for none
  std::vector<std::uint64_t> hashes_;  // by code (0 for the reserved one)
  std::size_t used_ = 0;
};

}  // namespace matriline
