// Local and pedigree-wide haplotype codes: small open-addressing tables
// over the texts' hashes, half full at most.
#include "intake/haplotype_codes.hpp"

#include <algorithm>
#include <cstring>

#include "intake/registration.hpp"

namespace matriline {

namespace {

// Must be a power of two: slots are picked with size - 1 as a bit mask, and doubling in grow()
// keeps that true.
constexpr std::size_t least_slots = 64;

// The shift brings the product's high bits down to the low ones, which the tables' masks use.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

}  // namespace

std::uint64_t haplotype_hash(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  // Seeding with the length gives "A" and "A" plus a NUL byte different starting states, although
  // their tail words are equal.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = mix(h, word);
  }
  if (n > 0) {
    std::uint64_t word = 0;
    // The 1 to 7 bytes left over are packed lowest first; without the unsigned char cast a byte
    // from 0x80 up could sign-extend over the others.
    for (std::size_t i = 0; i < n; ++i)
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = mix(h, word);
  }
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Linear probing from the hash's slot; the loop ends because a table at most half full has a free
// slot.
std::uint32_t LocalHaplotypes::intern(std::string_view text) {
  if (slots_.empty()) slots_.assign(least_slots, 0);
  const std::uint64_t h = haplotype_hash(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) {
      const auto code = static_cast<std::uint32_t>(texts_.size());
      slots_[i] = code + 1;
      texts_.push_back(text);
      hashes_.push_back(h);
      // With 64 slots the 33rd text (66 > 64) doubles the table. Codes index texts_, not slots, so
      // `code` stays valid.
      if (2 * texts_.size() > slots_.size()) grow();
      return code;
    }
    if (hashes_[slot - 1] == h && texts_[slot - 1] == text) return slot - 1;
  }
}

// The stored texts are distinct, so each code goes to the first free slot without comparing texts.
void LocalHaplotypes::grow() {
  slots_.assign(2 * slots_.size(), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t code = 0; code < texts_.size(); ++code) {
    std::size_t i = static_cast<std::size_t>(hashes_[code]) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(code + 1);
  }
}

void LocalHaplotypes::clear() {
  // Without texts the slots are already zero or not yet allocated, so there is nothing to wipe.
  if (texts_.empty()) return;
  std::fill(slots_.begin(), slots_.end(), 0);
  texts_.clear();
  hashes_.clear();
}

// `hash` must be computed the same way for equal texts, and every call needs the same pedigree,
// since the slots hold codes into its haplotype_strings.
std::int32_t HaplotypeCodes::code_of(std::uint64_t hash, std::string_view text,
                                     Pedigree& pedigree) {
  if (slots_.empty()) slots_.assign(least_slots, 0);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const std::int32_t code = slots_[i] - 1;
    if (hashes_[static_cast<std::size_t>(code)] == hash &&
        pedigree.haplotype_strings[static_cast<std::size_t>(code)] == text)
      return code;
  }
  const std::int32_t code = add_haplotype_string(pedigree, text);
  // Codes that did not come through this table, such as the reserved one, get a 0 hash as filler.
  hashes_.resize(static_cast<std::size_t>(code) + 1, 0);
  hashes_[static_cast<std::size_t>(code)] = hash;
  slots_[i] = code + 1;
  if (2 * ++used_ > slots_.size()) grow();
  return code;
}

void HaplotypeCodes::grow() {
  std::vector<std::int32_t> old = std::move(slots_);
  slots_.assign(2 * old.size(), 0);
  const std::size_t mask = slots_.size() - 1;
  // Walks the old slots rather than hashes_, whose filler entries have no slot.
  for (const std::int32_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = static_cast<std::size_t>(hashes_[static_cast<std::size_t>(slot - 1)]) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace matriline
