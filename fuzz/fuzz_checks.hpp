// What every fuzz target checks the same way: a failed invariant ends the
// process with a message, and the forms of files and diagnostics.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz_checks {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

// Fails with the bytes around the first difference.
inline void expect_equal(const std::string& actual, const std::string& expected,
                         const std::string& what) {
  if (actual == expected) return;
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto around = [&](const std::string& s) {
    const std::size_t from = at < 40 ? 0 : at - 40;
    return s.substr(from, 80);
  };
  fail(what + ": differs at byte " + std::to_string(at) + "\n  actual:   [" + around(actual) +
       "]\n  expected: [" + around(expected) + "]");
}

// Whether `part` lies within `whole` (compared as addresses of one object
// or not, without undefined behaviour).
inline bool inside(std::string_view part, std::string_view whole) {
  const std::less_equal<const char*> le;
  return le(whole.data(), part.data()) &&
         le(part.data() + part.size(), whole.data() + whole.size());
}

// Every report ends its lines with CR LF and holds no bare CR or LF.
inline void check_line_ends(const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    // The message is made only for a fault: one per line end would be most
    // of the check's time.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r' && !(i + 1 < bytes.size() && bytes[i + 1] == '\n'))
        fail(name + ": CR without LF");
      if (bytes[i] == '\n' && !(i > 0 && bytes[i - 1] == '\r')) fail(name + ": LF without CR");
    }
    expect(bytes.empty() || bytes.size() >= 2, name + ": ends inside a line");
    if (!bytes.empty())
      expect(bytes.compare(bytes.size() - 2, 2, "\r\n") == 0, name + ": last line without CR LF");
  }
}

// Every diagnostic is one line that begins with "matriline: ".
inline void check_diagnostics_form(const std::string& diagnostics) {
  std::size_t from = 0;
  while (from < diagnostics.size()) {
    const std::size_t end = diagnostics.find('\n', from);
    expect(end != std::string::npos, "standard error ends with a line break");
    expect(diagnostics.compare(from, 11, "matriline: ") == 0,
           "diagnostic begins with \"matriline: \": " + diagnostics.substr(from, end - from));
    from = end + 1;
  }
}

// A reader that refuses its input hands over no record, says nothing and
// gives one line of why.
inline void check_refusal(const std::optional<std::string>& refused, bool no_records,
                          const std::string& diagnostics) {
  if (!refused) return;
  expect(no_records && diagnostics.empty(), "a refusal hands over nothing");
  expect(!refused->empty() && refused->find('\n') == std::string::npos, "a refusal is one line");
}

// The input with every line end (CR LF, CR or LF) made `end`.
inline std::string with_line_ends(std::string_view input, std::string_view end) {
  std::string out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' || input[i] == '\n') {
      out.append(end);
      if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace fuzz_checks
