// What a run tells the user: diagnostics on standard error, the start-up
// messages on standard output. A step that ends the run early throws the
// RunError of model/run_error.hpp, which the run says here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "model/run_error.hpp"

namespace matriline {

// The text in double quotes, as diagnostics name files and strings; a CR
// or LF in it is written \r or \n, so that the diagnostic stays one line.
std::string quoted(std::string_view text);

// The key under which the run summary counts a diagnostic of `kind`: its
// ASCII letters in lower case and digits, each run of other bytes one '_',
// none at either end ("LF inside": "lf_inside").
std::string kind_key(std::string_view kind);

// Every diagnostic goes through here as one "matriline: ..." line on standard
// error, or into `capture` for in-memory runs. Each has a kind, a short
// stable key ("unix_text", "cycle"), by which the run summary counts them.
struct Diagnostics {
  std::FILE* stream = stderr;
  std::string* capture = nullptr;
  // Says `text`, counted under the key `kind`.
  void say(std::string_view kind, std::string_view text);
  // Says `text`, counted under "other": for a diagnostic that has no kind
  // of its own yet.
  void say(std::string_view text) { say(other_kind, text); }
  static constexpr std::string_view other_kind = "other";
  // Says a line that was counted already, by the Diagnostics that took it
  // into its capture; it is not counted again.
  void repeat(std::string_view text);
  // A warning about one record (or row, or line) of a kind that may repeat
  // over a whole file: the first record_warning_limit of each kind are said,
  // the rest only counted, so that a file that fails the same way throughout
  // does not flood the terminal.
  void say_record(std::string_view kind, std::string_view text);
  // Says, for each kind that went over the limit, "... and N more records
  // like it", in the order the kinds first came; the counts start again.
  void close_record_warnings();
  // Records of one kind so far, said or not.
  std::int64_t record_warnings(std::string_view kind) const;
  static constexpr std::int64_t record_warning_limit = 20;
  // Progress of a long step, rewritten in place; only on a terminal, so that
  // logs and pipes stay clean. finish_progress() ends the line.
  bool shows_progress() const;
  void progress(std::string_view text);
  void finish_progress();

  // Record warnings so far by kind; kept last so that a Diagnostics can be
  // made as {stream, capture}.
  struct KindCount {
    std::string kind;
    std::int64_t count = 0;
    std::size_t counted_at = 0;  // in kinds_: the place of its key in counted_
  };
  std::vector<KindCount> kinds_ = {};

  // Every diagnostic of the run so far by key, in the order the keys first
  // came, record warnings that were only counted included; the counts never
  // start again. A copy that was said through instead gives its counts back
  // with keep_counts_of().
  const std::vector<KindCount>& counts_by_kind() const { return counted_; }
  void keep_counts_of(const Diagnostics& copy) { counted_ = copy.counted_; }
  std::vector<KindCount> counted_ = {};
  // The place of `key` in counted_, added with 0 when it is new.
  std::size_t counted_at(std::string_view key);
};

// A number of bytes as diagnostics give it: "512 bytes", "1.2 TB".
std::string shown_bytes(std::uint64_t bytes);

// How far a long step has got, said through `diagnostics`: on a terminal in
// one line rewritten in place, with the rate, the bytes written and the time
// left; in a log or a pipe, once the step looks to take more than a few
// seconds, in a line at each tenth of the work and at least one a minute
// (see tuning::progress_*). A step that ends within those seconds says
// nothing, and so does a run in memory (a capture), whose standard error
// must not depend on the machine's speed. `now` gives seconds on a steady
// clock; a test that gives its own gets the lines of a log in a capture.
class ProgressMeter {
 public:
  using Clock = double (*)();
  ProgressMeter(Diagnostics& diagnostics, std::string what, std::int64_t total,
                Clock now = nullptr);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  // `done` of the total work so far, and the bytes written so far.
  void update(std::int64_t done, std::uint64_t written);

 private:
  std::string time_left(double seconds, std::int64_t done) const;
  Diagnostics& d_;
  std::string what_;
  std::int64_t total_;
  Clock now_;
  double start_;
  double last_ = 0;  // seconds after the start of the last line
  bool terminal_;
  bool log_;              // lines are for a log or a pipe
  bool shown_ = false;    // a terminal line is on the screen
  bool logging_ = false;  // lines are due
  std::int64_t next_tenth_ = 1;
};

// Standard output, where the start-up messages go as written, or a capture.
struct Console {
  std::FILE* stream = stdout;
  std::string* capture = nullptr;
  void print(std::string_view text);
};

}  // namespace matriline
