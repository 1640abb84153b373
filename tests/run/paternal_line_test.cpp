// --line paternal: every report equals that of the maternal run on the same
// pedigree with each record's father and mother fields swapped, and the
// warnings about a record's parents still name the role the file gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/random_pedigree.hpp"

namespace matriline {
namespace {

using fixtures::PedigreeShape;

// `bytes` with the third and fourth fields of every native record traded
// (records end with CR, or with LF in a file without CR; a record with
// fewer than three separators stays as it is).
std::string swapped_parents(std::string_view bytes) {
  const char end = bytes.find('\r') != std::string_view::npos ? '\r' : '\n';
  std::string out;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t stop = bytes.find(end, from);
    stop = stop == std::string_view::npos ? bytes.size() : stop;
    const std::string_view record = bytes.substr(from, stop - from);
    std::size_t sep[4] = {};
    int seps = 0;
    for (std::size_t i = 0; i < record.size() && seps < 4; ++i)
      if (record[i] == ',') sep[seps++] = i;
    if (seps < 3) {
      out.append(record);
    } else {
      const std::size_t last = seps == 4 ? sep[3] : record.size();
      out.append(record.substr(0, sep[1] + 1));
      out.append(record.substr(sep[2] + 1, last - sep[2] - 1));
      out.push_back(',');
      out.append(record.substr(sep[1] + 1, sep[2] - sep[1] - 1));
      out.append(record.substr(last));
    }
    if (stop < bytes.size()) out.push_back(end);
    from = stop + 1;
  }
  return out;
}

// The first difference between the paternal run on `bytes` and the
// maternal run on the swapped bytes, with the detail lists and the tables;
// "" when the exit status and every file agree.
std::string paternal_difference(const std::string& bytes) {
  RunOptions paternal = test_support::with_detail(true);
  paternal.breaks = "breaks.tsv";
  paternal.verdicts = "verdicts.tsv";
  RunOptions maternal = paternal;
  paternal.form.line = Line::paternal;
  const MemoryRun along_fathers = run_in_memory(bytes, paternal);
  const MemoryRun swapped = run_in_memory(swapped_parents(bytes), maternal);
  if (along_fathers.exit_status != swapped.exit_status)
    return "exit status " + std::to_string(along_fathers.exit_status) + ", swapped file " +
           std::to_string(swapped.exit_status);
  if (along_fathers.files.size() != swapped.files.size()) return "a different set of files";
  for (const auto& [name, text] : swapped.files) {
    const auto found = along_fathers.files.find(name);
    if (found == along_fathers.files.end()) return "no \"" + name + "\"";
    if (found->second != text) return "\"" + name + "\" differs";
  }
  return "";
}

void expect_as_swapped(std::uint32_t first_seed, int seeds, const PedigreeShape& shape) {
  for (int n = 0; n < seeds; ++n) {
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(n);
    const std::string bytes = fixtures::random_pedigree(seed, shape);
    const std::string difference = paternal_difference(bytes);
    EXPECT_EQ(difference, "") << "seed " << seed << ", input \"" << fixtures::escaped(bytes)
                              << "\"";
  }
}

TEST(PaternalLine, EqualsTheMaternalRunOfTheSwappedFile) {
  expect_as_swapped(1, 300, PedigreeShape{});
  PedigreeShape dense;
  dense.dense_conflicts = true;
  expect_as_swapped(100001, 60, dense);
  PedigreeShape deep;
  deep.deep_line = 40;
  deep.max_records = 200;
  expect_as_swapped(300001, 10, deep);
}

TEST(PaternalLine, SwapsTheFieldsBackInTheSwapHelper) {
  const std::string bytes = "x,1,2,3,A\rx,4,5 ,6\r\rbad\rx,7,8,9,h,i\r";
  EXPECT_EQ(swapped_parents(bytes), "x,1,3,2,A\rx,4,6,5 \r\rbad\rx,7,9,8,h,i\r");
  EXPECT_EQ(swapped_parents(swapped_parents(bytes)), bytes);
}

// Warnings about a parent field name the field as the file has it; a
// warning about the line's links speaks of the father. Under paternal a
// father that would break the reports skips the record, as the mother does
// on the maternal line, and such a mother is left out.
TEST(PaternalLine, WarningsNameTheRealRole) {
  struct Case {
    InputForm form;
    std::string input;
    std::string diagnostics;
  };
  const std::string text_after =
      "matriline: 1 record holds text after an integer in an ID field, which is ignored, so two "
      "individuals may have become one; it is record 2: ";
  const Case cases[] = {
      {InputForm::native, "x,1,0,0,A\rx,2,1,0,A\rx,3,1,0,A\rx,3,2,0,A\r",
       "matriline: record 4: individual 3: father 2 replaces 1 from record 3\n"
       "matriline: record 4: individual 3 already has a haplotype from record 3; its pairs are "
       "counted once per record\n"},
      {InputForm::native, "x,1,0,0,A\rx,2,1,,A\r",
       "matriline: record 2: the mother ID field is empty; record skipped\n"},
      {InputForm::native, "x,1,0,0,A\rx,2,1a,0,A\r", text_after + "father ID \"1a\" read as 1\n"},
      {InputForm::native, "x,1,0,0,A\rx,2,0,1a,A\r", text_after + "mother ID \"1a\" read as 1\n"},
      {InputForm::table, "id,father,mother,haplotype\na,,,H1\nb,\"x,y\",a,\nc,a,\"p;q\",\n",
       "matriline: record 2: father \"x,y\" holds a comma, which would break the lines of the "
       "reports; record skipped\n"
       "matriline: record 3: mother \"p;q\" holds a semicolon, which would break the lines of the "
       "reports; the mother is left out and the rest of the record kept\n"},
  };
  for (const Case& c : cases) {
    RunOptions paternal;
    paternal.form.form = c.form;
    paternal.form.line = Line::paternal;
    const MemoryRun run = run_in_memory(c.input, paternal);
    EXPECT_EQ(run.diagnostics, c.diagnostics) << "input \"" << fixtures::escaped(c.input) << "\"";
  }
}

// The drawing says which line it follows; the maternal one is as before.
TEST(PaternalLine, TheDrawingNamesTheLine) {
  const std::string input = "x,1,0,0,A\rx,2,1,0,A\rx,3,1,0,B\r";
  RunOptions options;
  options.graph = "clans.dot";
  options.form.line = Line::paternal;
  const MemoryRun paternal = run_in_memory(input, options);
  ASSERT_EQ(paternal.exit_status, 0) << paternal.diagnostics;
  const std::string& dot = paternal.files.at("clans.dot");
  EXPECT_NE(dot.find("label=\"Paternal clans (father links) with conflicts in pedigree\\l"),
            std::string::npos)
      << dot;
  EXPECT_NE(dot.find("label=\"paternal clan of 1 (x): "), std::string::npos) << dot;
  EXPECT_NE(dot.find("a line of unsequenced fathers drawn as one edge"), std::string::npos);
  EXPECT_EQ(dot.find("maternal"), std::string::npos);
  EXPECT_EQ(dot.find("Maternal"), std::string::npos);
  options.form.line = Line::maternal;
  const MemoryRun maternal = run_in_memory("x,1,0,0,A\rx,2,0,1,A\rx,3,0,1,B\r", options);
  EXPECT_NE(maternal.files.at("clans.dot").find("label=\"Maternal clans with conflicts in "),
            std::string::npos);
}

std::string example(const std::string& name) {
  std::ifstream in(std::string(MATRILINE_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The .fam's PAT and MAT columns traded on every line.
std::string swapped_fam(const std::string& fam) {
  std::istringstream lines(fam);
  std::string out, line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string f[6];
    for (std::string& w : f) words >> w;
    out += f[0] + " " + f[1] + " " + f[3] + " " + f[2] + " " + f[4] + " " + f[5] + "\n";
  }
  return out;
}

// The text forms swap the fields before registration too: the study's
// .fam under paternal gives the reports of its swapped copy.
TEST(PaternalLine, AFamEqualsItsSwappedCopy) {
  const std::string fam = example("study.fam");
  ASSERT_FALSE(fam.empty());
  const std::map<std::string, std::string> inputs = {
      {"haplogroups.tsv", example("study-haplogroups.tsv")}};
  RunOptions maternal = test_support::with_detail(true);
  maternal.form.form = InputForm::fam;
  maternal.haplotypes = "haplogroups.tsv";
  maternal.breaks = "breaks.tsv";
  RunOptions paternal = maternal;
  paternal.form.line = Line::paternal;
  const MemoryRun along_fathers = run_in_memory(fam, paternal, inputs);
  const MemoryRun swapped = run_in_memory(swapped_fam(fam), maternal, inputs);
  ASSERT_EQ(along_fathers.exit_status, 0) << along_fathers.diagnostics;
  EXPECT_EQ(along_fathers.files, swapped.files);
  // And it is not the maternal run of the file itself.
  EXPECT_NE(along_fathers.files, run_in_memory(fam, maternal, inputs).files);
}

// A table of sires needs no mother column under paternal; under maternal it
// is refused as before.
TEST(PaternalLine, ATableNeedsTheFatherColumn) {
  const std::string table = "id,sire,haplotype\nm1,,A\nm2,m1,A\nm3,m1,B\n";
  RunOptions options;
  options.form.form = InputForm::table;
  EXPECT_EQ(run_in_memory(table, options).exit_status, 1);
  options.form.line = Line::paternal;
  const MemoryRun run = run_in_memory(table, options);
  ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
  EXPECT_NE(run.files.at("main_output.txt").find("m1,m3,1,m1,1,A,B,0,ERROR\r\n"), std::string::npos)
      << run.files.at("main_output.txt");
}

}  // namespace
}  // namespace matriline
