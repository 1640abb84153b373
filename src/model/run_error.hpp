// How a run ends early: the one error that a step throws, with its kind and
// what it says.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace matriline {

// What failed. The kind decides the exit status of the run.
enum class FailureKind : std::uint8_t {
  usage,      // the command line asks for something the run cannot do
  input,      // an input that cannot be read, or is not of its form
  output,     // a file that cannot be created or written
  resources,  // memory, for a table or for the pedigree
};

// Thrown by a step that cannot go on. The run catches it in one place, says
// it once, adds what was left unwritten, and ends with the kind's exit
// status. Thrown on a worker thread, it reaches the run through the pool.
class RunError : public std::exception {
 public:
  // Where the message goes.
  enum class Channel : std::uint8_t {
    diagnostics,      // "matriline: MESSAGE" on standard error
    standard_output,  // as it is, on standard output: the start-up messages
    said,             // nowhere more: the step said its reasons as it found them
  };

  // A failure that the run says on standard error.
  RunError(FailureKind kind, std::string message)
      : kind_(kind), channel_(Channel::diagnostics), message_(std::move(message)) {}
  // A start-up failure whose `line` (its line break included) goes to
  // standard output as it is: an input that cannot be opened, a table that
  // cannot be reserved.
  static RunError start_up(FailureKind kind, std::string line) {
    return RunError(kind, Channel::standard_output, std::move(line));
  }
  // A failure whose reasons the step has said already, one by one.
  static RunError said(FailureKind kind) { return RunError(kind, Channel::said, {}); }

  FailureKind kind() const noexcept { return kind_; }
  Channel channel() const noexcept { return channel_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  RunError(FailureKind kind, Channel channel, std::string message)
      : kind_(kind), channel_(channel), message_(std::move(message)) {}
  FailureKind kind_;
  Channel channel_;
  std::string message_;
};

}  // namespace matriline
