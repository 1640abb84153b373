// Diagnostic lines, progress on a terminal, and standard output.
#include "model/diagnostics.hpp"

#include <unistd.h>

namespace matriline {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // A line end inside a quoted text would break the diagnostic's line: it
  // is shown as \r or \n.
  for (const char c : text) {
    if (c == '\r')
      out.append("\\r");
    else if (c == '\n')
      out.append("\\n");
    else
      out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string kind_key(std::string_view kind) {
  std::string key;
  key.reserve(kind.size());
  bool gap = false;
  for (const char c : kind) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!digit && !lower && !upper) {
      gap = !key.empty();
      continue;
    }
    if (gap) key.push_back('_');
    gap = false;
    key.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

std::size_t Diagnostics::counted_at(std::string_view key) {
  for (std::size_t i = 0; i < counted_.size(); ++i)
    if (counted_[i].kind == key) return i;
  counted_.push_back(KindCount{std::string(key), 0});
  return counted_.size() - 1;
}

void Diagnostics::say(std::string_view kind, std::string_view text) {
  ++counted_[counted_at(kind)].count;
  repeat(text);
}

void Diagnostics::repeat(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 12);
  line.append("matriline: ").append(text).push_back('\n');
  if (capture != nullptr) {
    capture->append(line);
  } else if (stream != nullptr) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  }
}

void Diagnostics::say_record(std::string_view kind, std::string_view text) {
  KindCount* entry = nullptr;
  for (KindCount& k : kinds_)
    if (k.kind == kind) entry = &k;
  if (entry == nullptr)
    entry = &kinds_.emplace_back(KindCount{std::string(kind), 0, counted_at(kind_key(kind))});
  ++counted_[entry->counted_at].count;
  if (++entry->count <= record_warning_limit) repeat(text);
}

void Diagnostics::close_record_warnings() {
  for (const KindCount& k : kinds_)
    if (k.count > record_warning_limit)
      repeat("... and " + std::to_string(k.count - record_warning_limit) + " more records like it");
  kinds_.clear();
}

std::int64_t Diagnostics::record_warnings(std::string_view kind) const {
  for (const KindCount& k : kinds_)
    if (k.kind == kind) return k.count;
  return 0;
}

bool Diagnostics::shows_progress() const {
  return capture == nullptr && stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

void Diagnostics::progress(std::string_view text) {
  std::string line("\rmatriline: ");
  line.append(text).append("\x1b[K");
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void Diagnostics::finish_progress() {
  std::fputc('\n', stream);
  std::fflush(stream);
}

void Console::print(std::string_view text) {
  if (capture != nullptr) {
    capture->append(text);
  } else if (stream != nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
}

}  // namespace matriline
