// Command-line options for the benchmark tools: "--name=value", "--name value" or a flag.
#pragma once

#include <optional>
#include <string>

namespace bench {

class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument; false after the last.
  bool next() {
    if (++at_ >= argc_) return false;
    name_ = argv_[at_];
    attached_.reset();
    if (const auto eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
      attached_ = name_.substr(eq + 1);
      name_ = name_.substr(0, eq);
    }
    return true;
  }
  const std::string& name() const { return name_; }
  // The option's value, attached or the next argument; none when missing.
  std::optional<std::string> value() {
    if (attached_) return attached_;
    if (at_ + 1 >= argc_) return std::nullopt;
    return std::string(argv_[++at_]);
  }

 private:
  int argc_;
  char** argv_;
  int at_ = 0;
  std::string name_;
  std::optional<std::string> attached_;
};

}  // namespace bench
