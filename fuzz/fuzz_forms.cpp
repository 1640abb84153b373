// Fuzz target: whole runs in memory of the text forms (table, .fam, GEDCOM),
// with and without a haplotype table.
//
// The first byte chooses the form (its value modulo 3: table, fam, gedcom)
// and, with its bit 2, a haplotype table: then the rest is split at the
// first line "=====" into the pedigree and the table. Its bit 3 adds
// placeholder parents (--missing-parents I1,F1,DE0000000000), its bits 4
// and 5 choose --encoding (auto, utf-8, latin1, cp1252). In the second
// byte, bit 0 asks for the verdicts (with each individual's samples), bit 1
// compares haplogroups (samples nested in one another agree), bit 2 chooses
// the haplotype table's columns by number (family, ID, haplotype); the
// input starts after it. Each input runs twice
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
#include <map>
#include <string>
#include <string_view>

#include "app/run.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace fuzz_checks;

using matriline::MemoryRun;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  matriline::RunOptions options;
  constexpr matriline::InputForm forms[] = {matriline::InputForm::table, matriline::InputForm::fam,
                                            matriline::InputForm::gedcom};
  options.form.form = forms[data[0] % 3];
  // Bit 3: placeholder parents; bits 4 and 5: the encoding.
  if ((data[0] & 8) != 0) options.form.missing.more_parents = {"I1", "F1", "DE0000000000"};
  constexpr matriline::TextEncoding encodings[] = {
      matriline::TextEncoding::automatic, matriline::TextEncoding::utf8,
      matriline::TextEncoding::latin1, matriline::TextEncoding::cp1252};
  options.form.encoding = encodings[(data[0] >> 4) & 3];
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
  if ((data[1] & 1) != 0) options.verdicts = "verdicts.tsv";
  if ((data[1] & 2) != 0) options.model.model = matriline::CompareModel::haplogroup;
  if ((data[1] & 4) != 0 && !options.haplotypes.empty())
    options.form.haplotype_columns = "family=1,id=2,haplotype=3";
  std::map<std::string, std::string> tables;
  if (!options.haplotypes.empty()) tables.emplace(options.haplotypes, std::string(haplotypes));
  const MemoryRun off = matriline::run_in_memory(pedigree, options, tables);
  options.detail = true;
  const MemoryRun on = matriline::run_in_memory(pedigree, options, tables);

  expect(on.out.empty() && off.out.empty(), "nothing on standard output");
  expect(on.exit_status == 0 || on.exit_status == 1, "exit status 0 or 1");
  expect(off.exit_status == on.exit_status, "exit status with detail off and on");
  expect(off.diagnostics == on.diagnostics, "standard error with detail off and on");
  const std::size_t tables_asked = options.verdicts.empty() ? 0 : 1;
  if (on.exit_status == 0)
    expect(on.files.size() == 8 + tables_asked && off.files.size() == 4 + tables_asked,
           "eight files with detail on, four with it off, and the verdicts asked for");
  for (const auto& [name, bytes] : off.files) {
    expect(on.files.count(name) == 1, name + " with detail off only");
    expect(bytes == on.files.at(name), name + " with detail off and on");
  }
  // The reports end their lines with CR LF, the verdicts' TSV with LF.
  std::map<std::string, std::string> reports = on.files;
  if (const auto verdicts = reports.find("verdicts.tsv"); verdicts != reports.end()) {
    const std::string& tsv = verdicts->second;
    expect(tsv.find('\r') == std::string::npos && !tsv.empty() && tsv.back() == '\n',
           "the verdicts end their lines with LF");
    reports.erase(verdicts);
  }
  check_line_ends(reports);
  check_diagnostics_form(on.diagnostics);
  return 0;
}
