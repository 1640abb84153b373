// Finding the records of chosen individuals in the pedigree bytes again.
#include "intake/record_finder.hpp"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "intake/record_format.hpp"
#include "platform/tuning.hpp"

namespace matriline {

namespace {

// Cuts the bytes it is fed into records, numbers them from 1 and notes the number of each wanted
// unit's record. find_in makes one for a whole pass: the constructor marks the wanted units, feed
// splits the bytes at the record end, the private take judges one record, and the public take
// moves the result out once the bytes are through.
class RecordFinder {
 public:
  RecordFinder(const Pedigree& pedigree, const std::vector<std::int32_t>& units, char separator,
               bool first, char end)
      : pedigree_(pedigree), separator_(separator), first_(first), end_(end) {
    wanted_.assign(static_cast<std::size_t>(std::max(pedigree.unit_count, 1)), false);
    // Indexed without a check, so each of `units` must be a valid index of `pedigree`.
    for (const std::int32_t u : units) wanted_[static_cast<std::size_t>(u)] = true;
  }
  // The bytes in order; what follows the last record end forms no record.
  void feed(std::string_view bytes) {
    // A record may be split between two pieces, so its bytes gather in pending_, which outlives
    // the call.
    for (const char c : bytes) {
      if (c == end_) {
        take(pending_);
        pending_.clear();
      } else if (c != (end_ == '\r' ? '\n' : '\r')) {
        pending_.push_back(c);
      }
    }
  }
  UnitRecordNumbers take() { return std::move(found_); }

 private:
  void take(std::string_view text) {
    // Counted before the checks below, so empty and malformed records take a number too.
    ++record_;
    std::size_t cut[4];
    std::size_t from = 0;
    int separators = 0;
    for (std::size_t& at : cut) {
      at = text.find(separator_, from);
      if (at == std::string_view::npos) break;
      ++separators;
      from = at + 1;
    }
    if (separators < 3) return;
    std::int32_t ids[3];
    for (int f = 0; f < 3; ++f)
      if (read_int_field(text, cut[f] + 1, ids[f]) != IntField::ok) return;
    const std::int32_t unit = pedigree_.id_index.find(ids[0]);
    if (unit <= 0 || static_cast<std::size_t>(unit) >= wanted_.size() || !wanted_[unit]) return;
    // With `first` the earliest record stays; otherwise a later one replaces it, provided
    // something follows its fourth separator. If records 3 and 8 both give ID 7 a haplotype, the
    // result is 3 with `first` and 8 without; a record 9 reading "x,7,0,0," changes neither.
    if (first_) {
      found_.try_emplace(unit, record_);
    } else if (separators == 4 && cut[3] + 1 < text.size()) {
      found_[unit] = record_;
    }
  }

  const Pedigree& pedigree_;
  std::vector<bool> wanted_;
  char separator_;
  bool first_;
  char end_;
  std::int64_t record_ = 0;
  std::string pending_;
  UnitRecordNumbers found_;
};

// Feeds `bytes` through `read` twice: once to tell the record end (CR
// wherever a CR stands, LF otherwise), once to find the records.
UnitRecordNumbers find_in(
    const std::function<void(const std::function<void(std::string_view)>&)>& read,
    const Pedigree& pedigree, const std::vector<std::int32_t>& units, char separator, bool first) {
  // A CR in the last piece changes how the first is split, so the end is settled before any record
  // is cut.
  bool cr = false;
  read([&](std::string_view piece) { cr = cr || piece.find('\r') != std::string_view::npos; });
  RecordFinder finder(pedigree, units, separator, first, cr ? '\r' : '\n');
  read([&](std::string_view piece) { finder.feed(piece); });
  return finder.take();
}

}  // namespace

UnitRecordNumbers find_records(int fd, const Pedigree& pedigree,
                               const std::vector<std::int32_t>& units, char separator, bool first) {
  bool rewound = true;
  auto read = [&](const std::function<void(std::string_view)>& take) {
    // Each pass rewinds for itself, since the one before leaves the offset at the end.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      rewound = false;
      return;
    }
    std::vector<char> block(tuning::name_read_bytes);
    for (;;) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      take(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
  };
  UnitRecordNumbers found = find_in(read, pedigree, units, separator, first);
  if (!rewound) found.clear();
  return found;
}

UnitRecordNumbers find_records(std::string_view bytes, const Pedigree& pedigree,
                               const std::vector<std::int32_t>& units, char separator, bool first) {
  return find_in([&](const std::function<void(std::string_view)>& take) { take(bytes); }, pedigree,
                 units, separator, first);
}

}  // namespace matriline
