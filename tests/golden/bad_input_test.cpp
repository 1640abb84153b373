// The bad-input corpus: each faulty pedigree gives its golden standard error, status and reports.
//
// Small cases are files in tests/golden/bad_input/cases/; the large ones are
// made by the generators below into a scratch directory when the test runs.
// The golden files are tests/golden/bad_input/expected/NAME.stderr,
// NAME.status and NAME.Table2.txt for every case, and NAME.<report> for the
// cases whose other reports matter. Run with MATRILINE_REGENERATE_GOLDEN=1 (or
// tests/golden/bad_input/regenerate.sh) to rewrite the golden files after a
// deliberate change; only reports that already have a golden file are written.
// Every run also writes a summary, outside the reports' directory, which must
// agree with the reports and count every warning under a kind of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "report/output_file.hpp"
#include "support/process.hpp"
#include "support/summary_check.hpp"

namespace matriline {
namespace {

namespace fs = std::filesystem;

using test_support::ProcessResult;
using test_support::read_file;
using test_support::run_matriline;
using test_support::ScratchDir;
using test_support::write_file;

const fs::path corpus_dir = fs::path(MATRILINE_SOURCE_DIR) / "tests" / "golden" / "bad_input";

// ------------------------------------------------------------------ generated cases

std::string record_10mb() {
  // One record whose leading field alone is 10 MB, and a sister: both registered.
  return std::string(std::size_t{10} << 20, 'N') + ",1,0,9,H1\r\nSister,2,0,9,H1\r\n";
}

std::string haplotype_100kb() {
  // Three sisters with 100 kB haplotypes; the third differs in the last byte
  // only, so a string cut short anywhere would hide both of her conflicts.
  std::string h;
  const char bases[] = "ACGT";
  for (std::size_t i = 0; i < std::size_t{100} << 10; ++i) h.push_back(bases[(i * 7 + i / 3) % 4]);
  std::string other = h;
  other.back() = other.back() == 'A' ? 'C' : 'A';
  return "A,1,0,9," + h + "\r\nB,2,0,9," + h + "\r\nC,3,0,9," + other + "\r\n";
}

std::string haplotypes_1000() {
  // 1000 distinct haplotype strings. Codes 0 to 500 go to unrelated
  // individuals; the string "B" then gets code 501. Individual 10 carries B
  // and so does her grandmother 3; her sisters 11 and 12 carry A. Pruning
  // removes 10 and then 3, and 10's line holds 3 with the same string.
  std::string text;
  int id = 1000;
  for (int i = 0; i < 501; ++i)
    text += "Unrelated," + std::to_string(id++) + ",0,0,H" + std::to_string(i) + "\r\n";
  text +=
      "Misplaced,10,0,2,B\r\nMother,2,0,3\r\nGrandmother,3,0,0,B\r\nSister,11,0,2,A\r\nSister,12,0,"
      "2,A\r\n";
  for (int i = 501; i < 998; ++i)
    text += "Unrelated," + std::to_string(id++) + ",0,0,H" + std::to_string(i) + "\r\n";
  return text;
}

std::string sequenced_501() {
  // 501 sequenced daughters of one mother; the last, at position 500, carries
  // another haplotype and conflicts with all 500 sisters.
  std::string text = "Mother,9,0,0\r\n";
  for (int i = 0; i < 500; ++i) text += "Daughter," + std::to_string(10 + i) + ",0,9,H1\r\n";
  return text + "Odd daughter,999,0,9,H2\r\n";
}

std::string cycle_1000() {
  // Mother links 1 -> 2 -> ... -> 1000 -> 1, and 1 is sequenced.
  std::string text = "Sequenced,1,0,2,H1\r\n";
  for (int i = 2; i < 1000; ++i)
    text += "Link," + std::to_string(i) + ",0," + std::to_string(i + 1) + "\r\n";
  return text + "Link,1000,0,1\r\n";
}

struct Generated {
  const char* name;
  std::string (*make)();
};
const Generated generated[] = {
    {"record_10mb", record_10mb},         {"haplotype_100kb", haplotype_100kb},
    {"haplotypes_1000", haplotypes_1000}, {"sequenced_501", sequenced_501},
    {"cycle_1000", cycle_1000},
};

// ------------------------------------------------------------------ the runner

// The input forms by the extension of a case's file: ".txt" is the native
// form, the others are read with --format.
struct CaseForm {
  const char* extension;
  const char* format;  // nullptr: the native form
};
constexpr CaseForm case_forms[] = {
    {".txt", nullptr}, {".csv", "table"}, {".fam", "fam"}, {".ged", "gedcom"}};

const CaseForm* form_of(const fs::path& file) {
  for (const CaseForm& f : case_forms)
    if (file.extension() == f.extension) return &f;
  return nullptr;
}

// The file of a case in cases/, by its name.
fs::path case_file(const std::string& name) {
  for (const CaseForm& f : case_forms) {
    const fs::path file = corpus_dir / "cases" / (name + f.extension);
    if (fs::exists(file)) return file;
  }
  return {};
}

// Stands for the directory of the reports in a case's arguments and in its
// standard error.
const std::string reports_token = "{reports}";

// Further arguments of a case, one per line of cases/NAME.args (such as
// "--haplotypes" and a table NAME.haps beside it).
std::vector<std::string> case_arguments(const std::string& name) {
  std::vector<std::string> args;
  const fs::path file = corpus_dir / "cases" / (name + ".args");
  if (!fs::exists(file)) return args;
  const std::string text = read_file(file);
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    args.push_back(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return args;
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(corpus_dir / "cases"))
    if (form_of(entry.path()) != nullptr) names.push_back(entry.path().stem().string());
  for (const Generated& g : generated) names.push_back(g.name);
  std::sort(names.begin(), names.end());
  return names;
}

const Generated* generator_of(const std::string& name) {
  for (const Generated& g : generated)
    if (name == g.name) return &g;
  return nullptr;
}

bool regenerating() {
  const char* flag = std::getenv("MATRILINE_REGENERATE_GOLDEN");
  return flag != nullptr && std::string(flag) == "1";
}

// Every report a run can write, in creation order.
const std::vector<std::string> report_names(std::begin(matriline::report_names),
                                            std::end(matriline::report_names));

class BadInput : public ::testing::TestWithParam<std::string> {};

TEST_P(BadInput, GivesItsGoldenMessagesStatusAndReports) {
  const std::string name = GetParam();
  ScratchDir scratch;
  fs::path input_dir = corpus_dir / "cases";
  if (const Generated* g = generator_of(name)) {
    input_dir = scratch.path() / "input";
    fs::create_directory(input_dir);
    write_file(input_dir / (name + ".txt"), g->make());
  }
  const fs::path reports = scratch.path() / "reports";
  fs::create_directory(reports);

  // The input is named relative to its directory, so that messages naming it
  // are the same wherever the tree lies.
  // A case's own --summary, given later, is the one that holds.
  const fs::path summary = scratch.path() / "summary.json";
  std::vector<std::string> args{"--summary", summary.string(), "--detail", "--output-dir",
                                reports.string()};
  std::string input = name + ".txt";
  if (generator_of(name) == nullptr) {
    const fs::path file = case_file(name);
    input = file.filename().string();
    if (const char* format = form_of(file)->format) {
      args.push_back("--format");
      args.push_back(format);
    }
    for (std::string arg : case_arguments(name)) {
      // "{reports}" in an argument stands for the directory of the reports.
      for (std::size_t at; (at = arg.find(reports_token)) != std::string::npos;)
        arg.replace(at, reports_token.size(), reports.string());
      args.push_back(arg);
    }
  }
  args.push_back(input);
  ProcessResult run = run_matriline(args, input_dir);
  // Messages that name the directory of the reports name it "{reports}".
  for (std::size_t at; (at = run.err.find(reports.string())) != std::string::npos;)
    run.err.replace(at, reports.string().size(), reports_token);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
  EXPECT_EQ(run.out, "") << "start-up messages are for inputs that cannot be opened";

  const fs::path expected = corpus_dir / "expected";
  const std::string status = std::to_string(run.exit_status) + "\n";
  // A run refused before its reports writes none: then there is no golden
  // Table2.txt either.
  const bool wrote = fs::exists(reports / "Table2.txt");
  if (regenerating()) {
    write_file(expected / (name + ".status"), status);
    write_file(expected / (name + ".stderr"), run.err);
    if (wrote)
      write_file(expected / (name + ".Table2.txt"), read_file(reports / "Table2.txt"));
    else
      fs::remove(expected / (name + ".Table2.txt"));
    for (const std::string& report : report_names) {
      const fs::path golden = expected / (name + "." + report);
      if (fs::exists(golden)) write_file(golden, read_file(reports / report));
    }
    GTEST_SKIP() << "golden files of " << name << " rewritten";
  }

  EXPECT_EQ(run.err, read_file(expected / (name + ".stderr")));
  EXPECT_EQ(status, read_file(expected / (name + ".status")));
  ASSERT_EQ(wrote, fs::exists(expected / (name + ".Table2.txt")));
  if (!wrote) {
    EXPECT_TRUE(test_support::directory_contents(reports).empty());
    return;
  }
  for (const std::string& report : report_names) {
    const fs::path golden = expected / (name + "." + report);
    if (fs::exists(golden)) {
      EXPECT_EQ(read_file(reports / report), read_file(golden)) << report;
    }
  }
  if (run.exit_status != 0) return;
  std::map<std::string, std::string> files = test_support::directory_contents(reports);
  files["summary.json"] = read_file(summary);
  EXPECT_EQ(test_support::summary_disagreement(files, "summary.json", "", run.err), "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace matriline
