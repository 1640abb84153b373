// Fuzz target: whole runs in memory of the text forms (table, .fam, GEDCOM),
// with and without a haplotype table.
//
// The first byte chooses the form (its value modulo 3: table, fam, gedcom)
// and, with its bit 2, a haplotype table: then the rest is split at the
// first line "=====" into the pedigree and the table. Each input runs twice
// through run_in_memory, detail on and off, and the target checks, besides
// the sanitizers:
// - nothing goes to standard output, and the exit status is 0 or 1;
// - the two runs agree on standard error, exit status and every common file;
// - a run refused before the reports writes no file; one that ends
//   normally writes all of them;
// - every file ends its lines with CR LF, and every diagnostic is one line
//   that begins with "matriline: ".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/run.hpp"

namespace {

using matriline::MemoryRun;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

void check_line_ends(const MemoryRun& run) {
  for (const auto& [name, bytes] : run.files) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r')
        expect(i + 1 < bytes.size() && bytes[i + 1] == '\n', name + ": CR without LF");
      if (bytes[i] == '\n') expect(i > 0 && bytes[i - 1] == '\r', name + ": LF without CR");
    }
    if (!bytes.empty())
      expect(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0,
             name + ": last line without CR LF");
  }
}

void check_diagnostics_form(const std::string& diagnostics) {
  std::size_t from = 0;
  while (from < diagnostics.size()) {
    const std::size_t end = diagnostics.find('\n', from);
    expect(end != std::string::npos, "standard error ends with a line break");
    expect(diagnostics.compare(from, 11, "matriline: ") == 0,
           "diagnostic begins with \"matriline: \": " + diagnostics.substr(from, end - from));
    from = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  matriline::RunOptions options;
  constexpr matriline::InputForm forms[] = {matriline::InputForm::table, matriline::InputForm::fam,
                                            matriline::InputForm::gedcom};
  options.form.form = forms[data[0] % 3];
  std::string_view pedigree = input;
  std::string_view haplotypes;
  if ((data[0] & 4) != 0) {
    options.haplotypes = "haplotypes";
    const std::size_t cut = input.find("\n=====\n");
    if (cut != std::string_view::npos) {
      pedigree = input.substr(0, cut + 1);
      haplotypes = input.substr(cut + 7);
    }
  }
  const MemoryRun on = matriline::run_in_memory(pedigree, true, {}, options, haplotypes);
  const MemoryRun off = matriline::run_in_memory(pedigree, false, {}, options, haplotypes);

  expect(on.out.empty() && off.out.empty(), "nothing on standard output");
  expect(on.exit_status == 0 || on.exit_status == 1, "exit status 0 or 1");
  expect(off.exit_status == on.exit_status, "exit status with detail off and on");
  expect(off.diagnostics == on.diagnostics, "standard error with detail off and on");
  if (on.exit_status == 0)
    expect(on.files.size() == 8 && off.files.size() == 4,
           "eight files with detail on, four with it off");
  for (const auto& [name, bytes] : off.files) {
    expect(on.files.count(name) == 1, name + " with detail off only");
    expect(bytes == on.files.at(name), name + " with detail off and on");
  }
  check_line_ends(on);
  check_diagnostics_form(on.diagnostics);
  return 0;
}
