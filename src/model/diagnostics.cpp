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

void Diagnostics::say(std::string_view text) {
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
  if (entry == nullptr) entry = &kinds_.emplace_back(KindCount{std::string(kind), 0});
  if (++entry->count <= record_warning_limit) say(text);
}

void Diagnostics::close_record_warnings() {
  for (const KindCount& k : kinds_)
    if (k.count > record_warning_limit)
      say("... and " + std::to_string(k.count - record_warning_limit) + " more records like it");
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
