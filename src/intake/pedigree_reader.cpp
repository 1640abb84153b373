// Record splitting, field parsing and the reader's diagnostics.
#include "intake/pedigree_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace matriline {

namespace {

inline bool is_space(unsigned char c) { return c == 32 || (c >= 9 && c <= 13); }

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
  return out;
}

void skip_record(RunState& s, std::string_view what) {
  std::string msg = "record " + std::to_string(s.record_count) + ": ";
  msg.append(what).append("; record skipped");
  s.diagnostics.say(msg);
}

// Names an integer field in diagnostics.
const char* field_name(int field) {
  switch (field) {
    case 2:
      return "the ID field";
    case 3:
      return "the father ID field";
    default:
      return "the mother ID field";
  }
}

// Warns about a second haplotype record of one individual before its string
// is registered, while the earlier string is still in the tables.
void note_repeated_haplotype(RunState& s, std::string_view token) {
  auto [it, fresh] = s.haplotype_origin.try_emplace(s.current_unit);
  if (!fresh) {
    const std::int32_t id = s.ID_table[static_cast<std::size_t>(s.current_unit)];
    const std::string record = "record " + std::to_string(s.record_count) + ": individual " +
                               std::to_string(id);
    const std::string earlier = std::to_string(it->second.record);
    if (!it->second.warned) {
      s.diagnostics.say(record + " already has a haplotype from record " + earlier +
                        "; its pairs are counted once per record");
      it->second.warned = true;
    }
    const std::string& old = haplotype_of(s, s.current_unit);
    if (old != token)
      s.diagnostics.say(record + ": haplotype " + quoted(token) + " replaces " + quoted(old) +
                        " from record " + earlier);
  }
  it->second.record = s.record_count;
}

}  // namespace

IntField read_int_field(std::string_view text, std::size_t pos, std::int32_t& value) {
  const std::size_t n = text.size();
  while (pos < n && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= n || text[pos] < '0' || text[pos] > '9') return IntField::no_integer;
  std::int64_t magnitude = 0;
  bool too_large = false;
  for (; pos < n && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    if (!too_large) {
      magnitude = magnitude * 10 + (text[pos] - '0');
      if (magnitude > std::int64_t{2147483648}) too_large = true;
    }
  }
  if (too_large || (!negative && magnitude > std::int64_t{2147483647})) return IntField::out_of_range;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return IntField::ok;
}

void enter_record(RunState& s, std::string_view text) {
  ++s.record_count;
  if (text.empty()) return;

  const char sep = s.settings.separator;
  std::size_t cut[4];
  int found = 0;
  for (std::size_t from = 0; found < 4; ++found) {
    std::size_t at = text.find(sep, from);
    if (at == std::string_view::npos) break;
    cut[found] = at;
    from = at + 1;
  }
  if (found < 3) {
    skip_record(s, "fewer than three separators (',')");
    return;
  }

  std::int32_t ids[3] = {0, 0, 0};
  for (int f = 0; f < 3; ++f) {
    switch (read_int_field(text, cut[f] + 1, ids[f])) {
      case IntField::ok:
        break;
      case IntField::no_integer:
        skip_record(s, std::string(field_name(f + 2)) + " does not begin with an integer");
        return;
      case IntField::out_of_range:
        skip_record(s, std::string(field_name(f + 2)) + " is outside the signed 32-bit range");
        return;
    }
  }

  std::string_view token;
  s.has_haplotype = false;
  if (found == 4 && cut[3] + 1 < text.size()) {
    std::size_t begin = cut[3] + 1;
    while (begin < text.size() && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !is_space(static_cast<unsigned char>(text[end]))) ++end;
    token = text.substr(begin, end - begin);
    s.has_haplotype = true;
  }

  register_unit(s, ids[0]);
  register_father(s, ids[1]);
  register_mother(s, ids[2]);
  if (s.has_haplotype) {
    note_repeated_haplotype(s, token);
    register_haplotype(s, token);
  }

  s.has_haplotype = false;
  s.existing_unit = 0;
}

namespace {

// Splits a byte stream into records. Records that lie whole inside one block
// are entered straight from the block; others are collected in line_buffer.
class RecordSplitter {
 public:
  explicit RecordSplitter(RunState& s) : s_(s) { s_.line_buffer.clear(); }

  void feed(const char* p, std::size_t n) {
    const char* end = p + n;
    while (p < end) {
      if (s_.line_buffer.empty()) {
        while (p < end && *p == '\n') {
          saw_lf_ = true;
          ++p;
        }
        if (p == end) break;
      }
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
      const char* stop = cr ? cr : end;
      std::string_view piece(p, static_cast<std::size_t>(stop - p));
      const bool has_lf = piece.find('\n') != std::string_view::npos;
      if (has_lf) saw_lf_ = true;
      if (cr != nullptr && s_.line_buffer.empty() && !has_lf) {
        enter_record(s_, piece);
      } else {
        for (char c : piece)
          if (c != '\n') s_.line_buffer.push_back(c);
        if (cr != nullptr) {
          enter_record(s_, s_.line_buffer);
          s_.line_buffer.clear();
        }
      }
      if (cr != nullptr) saw_cr_ = true;
      p = cr ? cr + 1 : end;
    }
  }

  void finish(const std::string& name) {
    const std::size_t left = s_.line_buffer.size();
    if (!saw_cr_ && saw_lf_) {
      s_.diagnostics.say(quoted(name) +
                         ": no record ends with CR; the file seems to use LF line ends, which "
                         "yield no record (" +
                         std::to_string(left) +
                         " bytes dropped); records must end with CR or CR LF");
    } else if (left > 0) {
      s_.diagnostics.say(quoted(name) + ": " + std::to_string(left) +
                         " bytes after the last CR dropped: the last record does not end with CR");
    }
    s_.line_buffer.clear();
    s_.line_buffer.shrink_to_fit();
  }

 private:
  RunState& s_;
  bool saw_cr_ = false;
  bool saw_lf_ = false;
};

}  // namespace

void read_pedigree(RunState& s, int fd, const std::string& name) {
  RecordSplitter splitter(s);
  std::vector<char> block(std::size_t{1} << 20);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      s.diagnostics.say("cannot read " + quoted(name) + ": " + std::strerror(errno));
      s.halted = true;
      return;
    }
    if (n == 0) break;
    splitter.feed(block.data(), static_cast<std::size_t>(n));
  }
  splitter.finish(name);
}

void read_pedigree_bytes(RunState& s, std::string_view bytes, const std::string& name) {
  RecordSplitter splitter(s);
  splitter.feed(bytes.data(), bytes.size());
  splitter.finish(name);
}

}  // namespace matriline
