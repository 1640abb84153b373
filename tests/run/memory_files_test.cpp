// Runs in memory against the program on disk: over the same files and
// options, every check of a path (the drawing, the tables, the pedigree among
// the reports), every read of a further input and every refusal gives the
// same exit status, messages and files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/process.hpp"

namespace matriline {
namespace {

using test_support::directory_contents;
using test_support::ProcessResult;
using test_support::run_matriline;
using test_support::ScratchDir;
using test_support::worked_example_input;

// Individuals 5 and 6 each name the other as mother and both carry a haplotype, so a walk up
// either line never reaches a founder. Individual 7 stands outside the loop.
const std::string cycle = "A,5,0,6,H1\r\nB,6,0,5,H2\r\nC,7,0,0,H1\r\n";

// One run described twice, as arguments for the program and as a function that fills in
// RunOptions. The two must ask for the same thing, or the comparison fails for a reason that lies
// in the case itself.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // the inputs, the pedigree among them
  std::vector<std::string> args;             // the command line, the pedigree last
  // A plain function pointer is enough because the lambdas in the table capture nothing. They
  // leave the pedigree's path alone, since the test takes it from the last argument.
  void (*options)(RunOptions&);              // the same as RunOptions
};

// File names are relative: on disk they resolve in the case's scratch directory, in memory they
// are keys of a map. A spelling such as ./p.txt therefore matches no key as text, yet must be
// treated as p.txt is on disk.
const Case cases[] = {
    {"Drawing",
     {{"p.txt", worked_example_input}},
     {"--detail", "--graph", "g.dot", "--breaks", "b.tsv", "p.txt"},
     [](RunOptions& o) {
       o.detail = true;
       o.graph = "g.dot";
       o.breaks = "b.tsv";
     }},
    {"DrawingOverAReport",
     {{"p.txt", worked_example_input}},
     {"--graph", "Table1.txt", "p.txt"},
     [](RunOptions& o) { o.graph = "Table1.txt"; }},
    {"DrawingOverThePedigree",
     {{"p.txt", worked_example_input}},
     {"--graph", "./p.txt", "p.txt"},
     [](RunOptions& o) { o.graph = "./p.txt"; }},
    {"PedigreeNamedLikeAReport",
     {{"Table2.txt", worked_example_input}},
     {"Table2.txt"},
     [](RunOptions&) {}},
    {"DetailReportNamedLikeThePedigree",
     {{"error_records.txt", worked_example_input}},
     {"--detail", "error_records.txt"},
     [](RunOptions& o) { o.detail = true; }},
    {"TableOverThePedigree",
     {{"p.txt", worked_example_input}},
     {"--verdicts", "p.txt", "p.txt"},
     [](RunOptions& o) { o.verdicts = "p.txt"; }},
    {"TableOverAReport",
     {{"p.txt", worked_example_input}},
     {"--breaks", "misplaced_branches.txt", "p.txt"},
     [](RunOptions& o) { o.breaks = "misplaced_branches.txt"; }},
    {"TwoTablesInOneFile",
     {{"p.txt", worked_example_input}},
     {"--breaks", "t.tsv", "--verdicts", "t.tsv", "p.txt"},
     [](RunOptions& o) { o.breaks = o.verdicts = "t.tsv"; }},
    {"TableOverTheDrawing",
     {{"p.txt", worked_example_input}},
     {"--verdicts", "d.dot", "--graph", "d.dot", "p.txt"},
     [](RunOptions& o) { o.verdicts = o.graph = "d.dot"; }},
    {"HaplogroupTree",
     {{"p.txt", worked_example_input}, {"tree.tsv", "label\tparent\nH2\tH1\n"}},
     {"--compare", "haplogroup", "--haplogroup-tree", "tree.tsv", "--verdicts", "v.tsv", "p.txt"},
     [](RunOptions& o) {
       o.model.model = CompareModel::haplogroup;
       o.haplogroup_tree = "tree.tsv";
       o.verdicts = "v.tsv";
     }},
    {"MissingHaplogroupTree",
     {{"p.txt", worked_example_input}},
     {"--compare", "haplogroup", "--haplogroup-tree", "tree.tsv", "p.txt"},
     [](RunOptions& o) {
       // The tree is named here but absent from the case's files, so both runs meet a missing
       // input.
       o.model.model = CompareModel::haplogroup;
       o.haplogroup_tree = "tree.tsv";
     }},
    {"HaplogroupTreeWithoutRows",
     {{"p.txt", worked_example_input}, {"tree.tsv", "label,parent\nH2,\n"}},
     {"--compare", "haplogroup", "--haplogroup-tree", "tree.tsv", "p.txt"},
     [](RunOptions& o) {
       o.model.model = CompareModel::haplogroup;
       o.haplogroup_tree = "tree.tsv";
     }},
    {"HaplotypeTable",
     {{"p.txt", worked_example_input}, {"h.csv", "id,haplotype\n11,H2\n99,H1\n"}},
     {"--haplotypes", "h.csv", "p.txt"},
     [](RunOptions& o) { o.haplotypes = "h.csv"; }},
    {"MissingHaplotypeTable",
     {{"p.txt", worked_example_input}},
     {"--haplotypes", "h.csv", "p.txt"},
     [](RunOptions& o) { o.haplotypes = "h.csv"; }},
    {"NotAFamFile",
     {{"p.fam", "id,mother\n1,2\n"}},
     {"--format", "fam", "p.fam"},
     [](RunOptions& o) { o.form.form = InputForm::fam; }},
    {"CycleOnASequencedLine",
     {{"p.txt", cycle}},
     {"--detail", "--graph", "g.dot", "p.txt"},
     [](RunOptions& o) {
       o.detail = true;
       o.graph = "g.dot";
     }},
};

// GoogleTest finds this overload through the namespace of Case and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class MemoryFilesAgainstDisk : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryFilesAgainstDisk, GiveTheSameStatusMessagesAndFiles) {
  const Case& c = GetParam();
  ScratchDir disk;
  for (const auto& [name, bytes] : c.files) disk.write(name, bytes);
  const ProcessResult on_disk = run_matriline(c.args, disk.path());
  // The files the run created or changed.
  std::map<std::string, std::string> written = directory_contents(disk.path());
  // An input whose bytes are unchanged is not output and is dropped; one the run has overwritten
  // stays and must then appear among the files in memory too. The count check comes first because
  // operator[] would add an empty entry for a missing name.
  for (const auto& [name, bytes] : c.files)
    if (written.count(name) != 0 && written[name] == bytes) written.erase(name);

  RunOptions options;
  options.has_path = true;
  // Relies on the pedigree being the last argument, and on that name being a key of the case's
  // files; otherwise at() below throws.
  options.path = c.args.back();
  c.options(options);
  std::map<std::string, std::string> inputs = c.files;
  // The pedigree's bytes are passed on their own, so only the further inputs remain in this map.
  inputs.erase(options.path);
  const MemoryRun in_memory = run_in_memory(c.files.at(options.path), options, inputs);

  EXPECT_EQ(in_memory.exit_status, on_disk.exit_status);
  EXPECT_EQ(in_memory.out, on_disk.out);
  EXPECT_EQ(in_memory.diagnostics, on_disk.err);
  // Compares whole maps, so a file missing on one side, an extra one or a single differing byte
  // fails the case.
  EXPECT_EQ(in_memory.files, written);
}

INSTANTIATE_TEST_SUITE_P(Runs, MemoryFilesAgainstDisk, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, which binds the name field of each new
                           // case.
                           return std::string(info.param.name);
                         });

// A pedigree that is not among the files in memory is no file to read.
TEST(MemoryFiles, APedigreeThatIsNotThereIsSaidAsOnDisk) {
  MemoryFiles files({{"other.txt", worked_example_input}});
  RunOptions options;
  options.has_path = true;
  options.path = "p.txt";
  std::string out, err;
  Console console{nullptr, &out};
  Diagnostics diagnostics{nullptr, &err};
  EXPECT_EQ(run(options, files, console, diagnostics), exit_failure);
  // The refusal belongs to standard output, while the diagnostics stay empty.
  EXPECT_EQ(out, "p.txt doesn't exist\n");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(files.take_created().empty());
}

}  // namespace
}  // namespace matriline
