// What a run tells the user, and how a step ends a run early.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace matriline {

// The text in double quotes, as diagnostics name files and strings.
std::string quoted(std::string_view text);

// Every diagnostic goes through here as one "matriline: ..." line on standard
// error, or into `capture` for in-memory runs.
struct Diagnostics {
  std::FILE* stream = stderr;
  std::string* capture = nullptr;
  void say(std::string_view text);
  // Progress of a long step, rewritten in place; only on a terminal, so that
  // logs and pipes stay clean. finish_progress() ends the line.
  bool shows_progress() const;
  void progress(std::string_view text);
  void finish_progress();
};

// Standard output, where the start-up messages go as written, or a capture.
struct Console {
  std::FILE* stream = stdout;
  std::string* capture = nullptr;
  void print(std::string_view text);
};

// Thrown by a step that ends the run early, once it has said why: the run
// stops after it and ends with exit status 1. Running out of memory
// (std::bad_alloc) ends a run the same way, with its own message.
class RunStopped : public std::runtime_error {
 public:
  explicit RunStopped(const std::string& why) : std::runtime_error(why) {}
};

}  // namespace matriline
