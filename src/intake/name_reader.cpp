// Reading the leading fields of chosen records.
#include "intake/name_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "intake/record_format.hpp"
#include "platform/tuning.hpp"

namespace matriline {

// Names of individuals come by two paths: stored by unit while the records are registered, or
// gathered by parsing the pedigree bytes once more. On the first, make_room must cover a unit
// before set writes its entry, and names_of later copies out the wanted names. On the second,
// read_names drives a NameReader: feed joins blocks cut at arbitrary points into records,
// take_record keeps the names of wanted units, and take hands over the map. Both end in a
// UnitNames map, where a unit without a name is simply absent.
void KeptNames::make_room(std::size_t units) {
  if (units <= entries_.size()) return;
  ZeroedArray<Entry> bigger(units);
  if (entries_.size() > 0)
    std::memcpy(bigger.data(), entries_.data(), entries_.size() * sizeof(Entry));
  entries_ = std::move(bigger);
}

void KeptNames::clear() {
  entries_ = ZeroedArray<Entry>();
  // Entries of long names hold offsets into these blocks, so entries and blocks have to be emptied
  // together.
  for (std::string& block : long_) block.clear();
  kept = false;
}

void KeptNames::set(std::size_t part, std::int32_t unit, std::string_view name) {
  Entry& e = entries_[unit];
  if (name.size() < 16) {
    if (!name.empty()) std::memcpy(e.bytes, name.data(), name.size());
    // The tag runs from 1 to 16: an empty name (1) stays distinct from no name (0), and a 15-byte
    // name (16) stays below long_name. Bytes left by an earlier, longer name do no harm, since the
    // tag bounds what is read.
    e.bytes[15] = static_cast<char>(name.size() + 1);
    return;
  }
  std::string& block = long_[part];
  // The size before the append is where the name starts. An offset, unlike a pointer, stays right
  // when the block grows and moves.
  const std::uint64_t at = block.size();
  const auto length = static_cast<std::uint32_t>(name.size());
  block.append(name);
  std::memcpy(e.bytes, &at, sizeof at);
  std::memcpy(e.bytes + 8, &length, sizeof length);
  e.bytes[14] = static_cast<char>(part);
  e.bytes[15] = long_name;
}

bool KeptNames::has(std::int32_t unit) const {
  return unit > 0 && static_cast<std::size_t>(unit) < entries_.size() &&
         entries_[unit].bytes[15] != 0;
}

// The view points into the entry or the part's block, so it holds only until a later set,
// make_room or clear changes that storage.
std::string_view KeptNames::operator[](std::int32_t unit) const {
  if (!has(unit)) return {};
  const Entry& e = entries_[unit];
  if (e.bytes[15] != long_name)
    return std::string_view(e.bytes, static_cast<std::size_t>(e.bytes[15] - 1));
  std::uint64_t at;
  std::uint32_t length;
  std::memcpy(&at, e.bytes, sizeof at);
  std::memcpy(&length, e.bytes + 8, sizeof length);
  return std::string_view(long_[static_cast<std::size_t>(e.bytes[14])]).substr(at, length);
}

UnitNames names_of(const KeptNames& names, const std::vector<bool>& wanted) {
  UnitNames found;
  // Sized once: a map of millions of names grown step by step is rehashed
  // again and again.
  found.reserve(static_cast<std::size_t>(std::count(wanted.begin(), wanted.end(), true)));
  for (std::size_t u = 1; u < wanted.size(); ++u) {
    if (!wanted[u]) continue;
    // A record with an empty leading field names its unit "", as a second
    // reading does.
    const auto unit = static_cast<std::int32_t>(u);
    if (names.has(unit)) found.emplace(unit, std::string(names[unit]));
  }
  return found;
}

NameReader::NameReader(const Pedigree& pedigree, std::vector<bool> wanted, char separator)
    : pedigree_(pedigree), wanted_(std::move(wanted)), separator_(separator) {}

void NameReader::feed(std::string_view bytes) {
  // Until a CR comes, the input may be Unix text, whose records end with
  // LF: its names are gathered that way too, and kept if no CR ever comes.
  if (!saw_cr_) {
    const std::size_t cr = bytes.find('\r');
    if (cr != std::string_view::npos) {
      saw_cr_ = true;
      lf_pending_.clear();
      lf_names_.clear();
    } else {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        lf_pending_.append(rest.substr(0, lf));
        if (lf == std::string_view::npos) break;
        take_record(lf_pending_, lf_names_);
        lf_pending_.clear();
        rest.remove_prefix(lf + 1);
      }
    }
  }
  while (!bytes.empty()) {
    const std::size_t cr = bytes.find('\r');
    const std::string_view piece = bytes.substr(0, cr);
    // A record that lies whole in this block without an LF is parsed in place; otherwise its
    // pieces are joined in pending_. Text is gathered here even before the first CR, which may
    // still come: the blocks "a\nb" and "c\r" give the record "abc".
    const bool whole =
        cr != std::string_view::npos && pending_.empty() && piece.find('\n') == piece.npos;
    if (whole) {
      take_record(piece, names_);
    } else {
      for (char c : piece)
        if (c != '\n') pending_.push_back(c);
      if (cr == std::string_view::npos) return;
      take_record(pending_, names_);
      pending_.clear();
    }
    bytes.remove_prefix(cr + 1);
  }
}

UnitNames NameReader::take() {
  return std::move(saw_cr_ ? names_ : lf_names_);
}

void NameReader::take_record(std::string_view text, UnitNames& names) {
  std::size_t cut[3];
  std::size_t from = 0;
  // In "Ann,12,3,4," the cuts fall at 3, 6 and 8, so the name is the first 3 bytes and the
  // integers are read from 4, 7 and 9. The ID looked up is 12; the other two only have to be
  // readable.
  for (std::size_t& at : cut) {
    at = text.find(separator_, from);
    if (at == std::string_view::npos) return;
    from = at + 1;
  }
  std::int32_t ids[3];
  for (int f = 0; f < 3; ++f)
    if (read_int_field(text, cut[f] + 1, ids[f]) != IntField::ok) return;
  const std::int32_t unit = pedigree_.id_index.find(ids[0]);
  if (unit <= 0 || static_cast<std::size_t>(unit) >= wanted_.size() || !wanted_[unit]) return;
  // Assignment, not emplace, lets a later record of the same ID replace the name.
  names[unit] = std::string(text.substr(0, cut[0]));
}

UnitNames read_names(int fd, const Pedigree& pedigree, std::vector<bool> wanted, char separator) {
  NameReader names(pedigree, std::move(wanted), separator);
  if (::lseek(fd, 0, SEEK_SET) == 0) {
    std::vector<char> block(tuning::name_read_bytes);
    for (;;) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      names.feed(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
  }
  return names.take();
}

UnitNames read_names(std::string_view bytes, const Pedigree& pedigree, std::vector<bool> wanted,
                     char separator) {
  NameReader names(pedigree, std::move(wanted), separator);
  names.feed(bytes);
  return names.take();
}

}  // namespace matriline
