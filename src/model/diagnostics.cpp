// Diagnostic lines, progress on a terminal and in logs, and standard output.
#include "model/diagnostics.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <utility>

#include "platform/tuning.hpp"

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

// Bytes outside ASCII letters and digits only set `gap`, and only once the key has a character, so
// leading ones vanish. The '_' is written when the next letter or digit arrives, so trailing ones
// leave nothing: "--LF  inside!" gives "lf_inside".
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

// Returns an index rather than a reference because a later push_back may move the entries;
// say_record() keeps such an index in `kinds_`.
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
  // The 12 extra bytes are the prefix's 11 and the line end. The line is built whole, so that it
  // goes out in one write.
  std::string line;
  line.reserve(text.size() + 12);
  line.append("matriline: ").append(text).push_back('\n');
  // A capture wins over the stream; with neither set the text is dropped, though say() has counted
  // it by then.
  if (capture != nullptr) {
    capture->append(line);
  } else if (stream != nullptr) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  }
}

// Two counts run side by side: `kinds_` holds the kind as given and decides what is said,
// `counted_` holds its kind_key() for the summary. Kinds that differ only in case or punctuation
// thus have separate limits but one shared total.
void Diagnostics::say_record(std::string_view kind, std::string_view text) {
  KindCount* entry = nullptr;
  for (KindCount& k : kinds_)
    if (k.kind == kind) entry = &k;
  if (entry == nullptr)
    entry = &kinds_.emplace_back(KindCount{std::string(kind), 0, counted_at(kind_key(kind))});
  ++counted_[entry->counted_at].count;
  if (++entry->count <= record_warning_limit) repeat(text);
}

// With 23 records of a kind, 20 were said and this adds "... and 3 more"; exactly 20 add nothing.
// It uses repeat() because those records are already in `counted_`.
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
  // The null test must come before fileno(), which needs an open stream.
  return capture == nullptr && stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

// Call only while shows_progress() holds, since the stream is used unchecked. "\x1b[K" erases what
// a longer earlier text left to the right.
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

std::string shown_bytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The bound is 999.95, not 1000, because "%.1f" would round up to "1000.0": 999950 bytes give
  // "1.0 MB", 999949 give "999.9 kB".
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The initializers rely on the members' declaration order: `start_` calls `now_`, and `log_` reads
// `terminal_`.
ProgressMeter::ProgressMeter(Diagnostics& diagnostics, std::string what, std::int64_t total,
                             Clock now)
    : d_(diagnostics),
      what_(std::move(what)),
      total_(total),
      now_(now != nullptr ? now : steady_seconds),
      start_(now_()),
      terminal_(diagnostics.shows_progress()),
      log_(!terminal_ &&
           (diagnostics.capture == nullptr ? diagnostics.stream != nullptr : now != nullptr)) {}

ProgressMeter::~ProgressMeter() {
  if (shown_) d_.finish_progress();
}

std::string ProgressMeter::time_left(double seconds, std::int64_t done) const {
  if (done <= 0 || done >= total_) return {};
  // Assumes the rate so far holds: 25 of 100 done in 30 s leaves 30 * 75 / 25 = 90 s, shown as "2
  // min left".
  const double left = seconds * static_cast<double>(total_ - done) / static_cast<double>(done);
  char text[48];
  if (left < 90)
    std::snprintf(text, sizeof text, "%.0f s left", std::ceil(left));
  else if (left < 90 * 60)
    std::snprintf(text, sizeof text, "%.0f min left", std::ceil(left / 60));
  else
    std::snprintf(text, sizeof text, "%.1f h left", left / 3600);
  return text;
}

void ProgressMeter::update(std::int64_t done, std::uint64_t written) {
  if (total_ <= 0) return;
  const double seconds = now_() - start_;
  if (seconds < tuning::progress_first_seconds) return;
  const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
  const std::string left = time_left(seconds, done);
  char text[224];
  if (terminal_) {
    // The redraw interval is waived once the work is complete, so that the final state is shown.
    if (seconds - last_ < tuning::progress_redraw_seconds && done < total_) return;
    last_ = seconds;
    shown_ = true;
    std::snprintf(text, sizeof text, "%s %lld of %lld (%.1f%%), %.1f M/s, %s written%s%s",
                  what_.c_str(), static_cast<long long>(done), static_cast<long long>(total_),
                  percent, static_cast<double>(done) / seconds / 1e6, shown_bytes(written).c_str(),
                  left.empty() ? "" : ", ", left.c_str());
    d_.progress(text);
    return;
  }
  if (!log_) return;
  const std::int64_t tenth = done >= total_ ? 10 : 10 * done / total_;
  if (!logging_) {
    // Whether the whole step looks to take longer than a log should wait.
    if (done <= 0) return;
    // 5 of 100 done in 10 s makes 200 s expected. Once `logging_` is set it stays set, and the
    // first line follows at once.
    const double expected = seconds * static_cast<double>(total_) / static_cast<double>(done);
    if (expected <= tuning::progress_log_seconds) return;
    logging_ = true;
  } else if (tenth < next_tenth_ && seconds - last_ < tuning::progress_log_every_seconds) {
    return;
  }
  last_ = seconds;
  // Counts from the tenth reached, so a jump from 30% to 60% gives one line, and the next is due
  // at 70% or when the time interval has passed.
  next_tenth_ = tenth + 1;
  // The percentage is rounded down so that 99.6% does not read as 100%.
  std::snprintf(text, sizeof text, "%s: %.0f%% (%lld of %lld), %s written%s%s", what_.c_str(),
                std::floor(percent), static_cast<long long>(done), static_cast<long long>(total_),
                shown_bytes(written).c_str(), left.empty() ? "" : ", about ", left.c_str());
  d_.say("progress", text);
}

// Adds neither prefix nor line end: the caller supplies both.
void Console::print(std::string_view text) {
  if (capture != nullptr) {
    capture->append(text);
  } else if (stream != nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
}

}  // namespace matriline
