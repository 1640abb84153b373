// --compare haplogroup|variants on whole runs: the reports of small
// fixtures, the plain reference on random pedigrees, the same verdicts
// under every --pairs mode, and --compare exact as the default.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/process.hpp"
#include "support/random_pedigree.hpp"
#include "support/reference_run.hpp"

namespace matriline {
namespace {

// Fields other than the model and the listing keep their defaults, so a test changes only what it
// names. Leaving out the second argument asks for the full pair listing.
RunOptions under(CompareModel model, PairListing pairs = PairListing::all) {
  RunOptions options;
  options.model.model = model;
  options.pairs = pairs;
  return options;
}

// The worked example with 12 reported one level deeper than 11: their pair
// is unresolved, and only 13 conflicts.
TEST(CompareModels, HaplogroupReportsOfTheWorkedExample) {
  // 11 and 12 share mother 5, and 13 is the daughter of 6. Both 5 and 6 are daughters of 1, so 13
  // meets the other two at 1. 14 has mother 0 and meets nobody. Each record ends with a bare CR.
  const std::string input =
      "a,11,0,5,H1\rb,12,0,5,H1a\rc,13,0,6,H2\rd,5,0,1\re,6,0,1\rf,1,0,0\rg,14,0,0,H1+152\r";
  // The detail switch is on because error_records.txt, checked below, is one of the files that it
  // adds.
  const MemoryRun run =
      run_in_memory(input, test_support::with_detail(true, under(CompareModel::haplogroup)));
  // A failed run has to end the test here, since files.at() throws when a report is missing.
  ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
  EXPECT_EQ(run.diagnostics, "");
  // 11 and 13 meet at 1 after two steps each, hence the 4. A verdict needs a common ancestor: 12
  // and 14 do not match, but they share no line and stay without one. 11 and 14 show a 1 for the
  // match of H1 with H1+152 and still count in none of the totals.
  EXPECT_EQ(run.files.at("main_output.txt"),
            test_support::main_output_header +
                "11,12,1,5,2,H1,H1a,0,UNRESOLVED\r\n"
                "11,13,1,1,4,H1,H2,0,ERROR\r\n"
                "11,14,0,N/A,N/A,H1,H1+152,1\r\n"
                "12,13,1,1,4,H1a,H2,0,ERROR\r\n"
                "12,14,0,N/A,N/A,H1a,H1+152,0\r\n"
                "13,14,0,N/A,N/A,H2,H1+152,0\r\n"
                "\r\n"
                "2 errors in 3 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
                "1 unresolved pairs\r\n"
                "maximal_conflict_count=2  found for unit=13  \r\n"
                "INFORMATIVE_UNITS_COUNT = 5  total_conflict_units_count=3\r\n"
                "actual number of conflicting or misplaced units=1\r\n"
                "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
                "there are 0 misplaced units in 0 branches\r\n");
  EXPECT_EQ(run.files.at("error_records.txt"),
            "11,13,1,1,4,H1,H2,0,ERROR\r\n12,13,1,1,4,H1a,H2,0,ERROR\r\n");
  // The indexes follow from the counts above them: 1 conflicting individual out of 4 sequenced
  // gives 25, and the same 1 out of 5 informative gives 20.
  EXPECT_EQ(run.files.at("Table2.txt"),
            "No. of individuals in pedigree\t\t\t\t7\r\n"
            "No. of individuals with sequenced haplotype\t\t4\r\n"
            "No. of pairwise mismatches\t\t\t\t\t2\r\n"
            "No. of unresolved pairs\t\t\t\t\t\t1\r\n"
            "Maximal no. of conflicts/individual\t\t\t\t2 / 13\r\n"
            "No. of informative individuals\t\t\t\t5\r\n"
            "No. of individuals participating in conflicts\t\t3\r\n"
            "No. of conflicting or misplaced individuals\t\t1\r\n"
            "Pruned no. of conflicting individuals\t\t\t1\r\n"
            "------------------------------------------------------------------\r\n"
            "HC index = 25.000000, IC index = 20.000000, MISPLACED index = 0.000000\r\n");
  // 13 takes part in both conflicts, so once it is removed 11 and 12 have none left and the list
  // ends after one row.
  EXPECT_EQ(run.files.at("Table1.txt"),
            "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n13, H2  \t2\r\n");
}

// Variant lists (commas between the variants: the native form's haplotype
// ends at a blank): a heteroplasmy and a C-stretch insertion match, one point
// difference is unresolved, two conflict. Then a removed daughter one
// position from her mother: not in conflict with her, so the misplaced
// check finds the mother.
TEST(CompareModels, VariantReportsWithAMisplacedDaughter) {
  // All four daughters hang directly below m, so every one of the ten pairs has 1 as its common
  // ancestor. Individual b holds m's variants in another order, which must not count as a
  // difference.
  const std::string input =
      "m,1,0,0,73G,263G\r"
      "a,2,0,1,73G,263G,16169Y\r"
      "b,3,0,1,263G,73G,315.1C\r"
      "c,4,0,1,73G,263G,16126C,16294T\r"
      "d,5,0,1,73G,263G,16126C\r";
  const MemoryRun run = run_in_memory(input, under(CompareModel::variants));
  ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
  // 4 has 16126C and 16294T beyond what 1, 2 and 3 share, two differences and so three conflicts.
  // 5 has only 16126C beyond them, and only 16294T separates it from 4, which makes the four
  // unresolved pairs.
  EXPECT_EQ(run.files.at("main_output.txt"),
            test_support::main_output_header +
                "1,2,1,1,1,73G,263G,73G,263G,16169Y,1\r\n"
                "1,3,1,1,1,73G,263G,263G,73G,315.1C,1\r\n"
                "1,4,1,1,1,73G,263G,73G,263G,16126C,16294T,0,ERROR\r\n"
                "1,5,1,1,1,73G,263G,73G,263G,16126C,0,UNRESOLVED\r\n"
                "2,3,1,1,2,73G,263G,16169Y,263G,73G,315.1C,1\r\n"
                "2,4,1,1,2,73G,263G,16169Y,73G,263G,16126C,16294T,0,ERROR\r\n"
                "2,5,1,1,2,73G,263G,16169Y,73G,263G,16126C,0,UNRESOLVED\r\n"
                "3,4,1,1,2,263G,73G,315.1C,73G,263G,16126C,16294T,0,ERROR\r\n"
                "3,5,1,1,2,263G,73G,315.1C,73G,263G,16126C,0,UNRESOLVED\r\n"
                "4,5,1,1,2,73G,263G,16126C,16294T,73G,263G,16126C,0,UNRESOLVED\r\n"
                "\r\n"
                "3 errors in 10 common ancestors out of 5 x 5 total cases with haplotypes\r\n"
                "4 unresolved pairs\r\n"
                "maximal_conflict_count=3  found for unit=4  \r\n"
                "INFORMATIVE_UNITS_COUNT = 4  total_conflict_units_count=4\r\n"
                "actual number of conflicting or misplaced units=1\r\n"
                "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
                "there are 0 misplaced units in 0 branches\r\n");
  // The removed unit is 4, and its only ancestor is 1, with which it is itself in conflict, so
  // there is no branch to list.
  EXPECT_EQ(run.files.at("misplaced_branches.txt"), "");
  // With two differences allowed nothing conflicts and nobody is removed.
  RunOptions wider = under(CompareModel::variants);
  // The widest gap in this input is the two differences of 4, so a limit of 2 is just enough to
  // clear all three conflicts.
  wider.model.max_differences = 2;
  const MemoryRun tolerant = run_in_memory(input, wider);
  EXPECT_EQ(tolerant.files.at("Table1.txt"),
            "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n");
  // A daughter in conflict with her sisters but one difference from her
  // mother has an ancestor that is not in conflict with her.
  const std::string misplaced =
      "m,1,0,0,73G\r"
      "a,2,0,1,73G,150T\r"
      "b,3,0,1,73G,150T\r"
      "c,4,0,1,73G,16126C\r";
  // 150T on one side and 16126C on the other make two differences, so 4 conflicts with both 2 and
  // 3. Each of those has one conflict only, so 4 is the one removed.
  const MemoryRun check = run_in_memory(misplaced, under(CompareModel::variants));
  EXPECT_EQ(check.files.at("Table1.txt"),
            "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n4, 73G,16126C  \t2\r\n");
  // The two haplotypes printed here differ: under this model an ancestor qualifies by not being in
  // conflict. The numbers below the line are the path from 4 up to 1.
  EXPECT_EQ(check.files.at("misplaced_branches.txt"),
            "ancestor with equal haplotype:  73G,16126C  73G   ID=4  ancestor_ID=1  distance=1\r\n"
            "4\r\n1\r\n\r\n");
}

// A small pedigree in the native form whose haplotypes are drawn from
// `pool`: a few founders, daughters of earlier records or of unrecorded
// mothers, some units sampled twice.
std::string pedigree_from_pool(std::uint32_t seed, const std::vector<std::string>& pool) {
  // The C++ standard fixes the sequence of mt19937, and the plain remainder below adds nothing
  // that depends on the library, so a seed in a failure message gives the same pedigree on every
  // platform.
  std::mt19937 draw(seed);
  // Each call takes exactly one draw whatever n is, so the size of the pool does not shift the
  // draws that follow. n must not be 0, so the pool must hold at least one entry.
  auto below = [&](std::uint32_t n) { return static_cast<std::int32_t>(draw() % n); };
  // Gives 3 to 42 records, with IDs counted up from 1.
  const std::int32_t records = 3 + below(40);
  std::string text;
  for (std::int32_t id = 1; id <= records; ++id) {
    const std::int32_t mother =
        below(4) == 0 ? 0 : (below(5) == 0 ? 900 + below(3) : 1 + below(id > 1 ? id - 1 : 1));
    // A mother's ID is written only when it is below the daughter's own. Lines therefore climb to
    // smaller IDs and cannot form a cycle, which would stop the run. Record 1 can draw itself as
    // mother, and that becomes 0.
    const std::string m = mother >= id ? "0" : std::to_string(mother);
    std::string line = "r," + std::to_string(id) + ",0," + m;
    // About seven records in ten get a haplotype; the others end after the mother field and count
    // as not sequenced.
    if (below(10) < 7)
      line += "," + pool[static_cast<std::size_t>(below(static_cast<std::uint32_t>(pool.size())))];
    text += line + "\r";
    // The repeat is the whole line, so the second sample has the same mother and the same
    // haplotype as the first.
    if (below(12) == 0) text += line + "\r";
  }
  return text;
}

// H1 and H10 share their first characters although H10 is not a branch of H1, a pair that a bare
// prefix test would get wrong. H and HV are both here so that the tree row used below has
// something to act on.
const std::vector<std::string> label_pool = {"H",  "H1", "H1a", "H1a1", "H10", "H1a+152",
                                             "H2", "HV", "J1",  "J1c",  "H1*", "?"};
// Holds one set of variants in two orders, two bases at the same position 73, and an empty string,
// which leaves a record with a haplotype field that has nothing in it.
const std::vector<std::string> variant_pool = {
    "73G,263G",        "73G,263G,315.1C", "73G,263G,16169Y", "263G,73G",      "73G",
    "73G,263G,16126C", "73A,263G",        "16126C,16294T",   "73G,263G,523d", ""};

// The full listing with the pair records kept whose lines end with one of
// `kept`: the header and its empty line, those records, the closing lines.
std::string listed_records(const std::string& full, const std::vector<std::string>& kept) {
  // Steps over the header's line end and the empty line after it, to the first pair record.
  const std::size_t records = full.find("\r\n\r\n") + 4;
  // Stops after the last record's own line end, so the tail begins with the empty line before the
  // totals. In a listing without records both positions are the same and the loop does not run.
  const std::size_t tail = full.rfind("\r\n\r\n") + 2;
  std::string out = full.substr(0, records);
  for (std::size_t at = records; at < tail;) {
    const std::size_t end = full.find("\r\n", at) + 2;
    const std::string line = full.substr(at, end - at);
    // A line is added once for each ending that it matches, so the endings must exclude one
    // another, as ERROR and UNRESOLVED do.
    for (const std::string& k : kept)
      if (line.ends_with(k)) out += line;
    at = end;
  }
  return out + full.substr(tail);
}

// Every report of the program against the plain reference, under one model,
// with the detail lists; and --pairs conflicts and none against --pairs all.
std::string check_model(const std::string& bytes, const RunOptions& options) {
  // Built from the settings the program's run gets, so the reference judges under the same tree
  // and the same tolerance.
  const HaplotypeModel model(options.model);
  const reference::ReferenceRun want = reference::run_reference(bytes, true, &model);
  const MemoryRun all = run_in_memory(bytes, test_support::with_detail(true, options));
  if (all.exit_status != want.exit_status) return "exit status";
  for (const auto& [name, text] : want.files) {
    // Uses find rather than at, so that a missing report is named in the result instead of ending
    // the test with an exception.
    const auto found = all.files.find(name);
    if (found == all.files.end()) return "no " + name;
    if (found->second != text)
      return name + ": expected\n" + fixtures::escaped(text) + "\ngot\n" +
             fixtures::escaped(found->second);
  }
  for (const PairListing mode : {PairListing::conflicts, PairListing::none}) {
    RunOptions listing = options;
    listing.pairs = mode;
    const MemoryRun run = run_in_memory(bytes, test_support::with_detail(true, listing));
    // These reports count or list conflicts and must not depend on which pair records are printed,
    // even when none are.
    for (const char* name : {"Table1.txt", "Table2.txt", "misplaced_branches.txt",
                             "conflicting_all.txt", "informative_list.txt"})
      if (run.files.at(name) != all.files.at(name))
        return std::string(mode == PairListing::none ? "none: " : "conflicts: ") + name;
    // The explicit matrix is compared for the conflicts listing only; nothing is asked of it under
    // none.
    if (mode == PairListing::conflicts && run.files.at("explicit_matrix_of_conflicts.txt") !=
                                              all.files.at("explicit_matrix_of_conflicts.txt"))
      return "conflicts: explicit matrix";
    // The closing lines are the same; the conflicts listing is the full one
    // with the ERROR and UNRESOLVED records kept, in their order, and
    // error_records.txt holds the ERROR records alone.
    const std::string& full = all.files.at("main_output.txt");
    const std::string& got = run.files.at("main_output.txt");
    const std::size_t tail = full.rfind("\r\n\r\n");
    // The compared text starts at the empty line before the totals, so pairs that are not listed
    // must still be counted. The npos test comes first because npos + 2 would wrap round to 1. It
    // also guards listed_records, which searches for the same mark.
    if (tail == std::string::npos || !got.ends_with(full.substr(tail + 2))) return "closing lines";
    if (mode == PairListing::conflicts) {
      if (got != listed_records(full, {",ERROR\r\n", ",UNRESOLVED\r\n"}))
        return "conflicts: main_output.txt\n" + fixtures::escaped(got);
      if (run.files.at("error_records.txt") != all.files.at("error_records.txt"))
        return "conflicts: error_records.txt";
    }
  }
  // The empty string means agreement; every earlier return describes the first difference found.
  return "";
}

TEST(CompareModels, AgreeWithTheReferenceUnderEveryListing) {
  int failures = 0;
  // The limit keeps the output short when something basic breaks. It is tested once per seed, and
  // a seed runs both models, so at most 4 failures are reported.
  for (std::uint32_t seed = 1; seed <= 150 && failures < 3; ++seed) {
    for (const CompareModel m : {CompareModel::haplogroup, CompareModel::variants}) {
      RunOptions options = under(m);
      // Even seeds place H below HV and odd seeds run without a tree, so both ways are covered.
      if (m == CompareModel::haplogroup && seed % 2 == 0) options.model.tree = {{"H", "HV"}};
      // Every third seed uses 0, the smallest value the option accepts.
      if (m == CompareModel::variants && seed % 3 == 0) options.model.max_differences = 0;
      // Both models get the same family structure and the same sampled records for a seed, because
      // the pool only decides which text a draw stands for.
      const std::string bytes =
          pedigree_from_pool(seed, m == CompareModel::haplogroup ? label_pool : variant_pool);
      const std::string difference = check_model(bytes, options);
      if (difference.empty()) continue;
      ++failures;
      ADD_FAILURE() << "seed " << seed << ": " << difference << "\n" << fixtures::escaped(bytes);
    }
  }
}

// At a depth, the counts are those of the same pedigree whose labels were
// cut by hand: the closing lines, Table1's counts and the detail lists.
TEST(CompareModels, HaplogroupDepthComparesCutLabels) {
  const std::vector<std::string> deep_labels = {"C1b4",  "C1b6", "C1b", "C1",     "C1c2", "C1b4a'b",
                                                "H1a2*", "H1a",  "H2",  "L3e1a2", "L3e2", "?"};
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    for (std::int32_t depth = 1; depth <= 4; ++depth) {
      RunOptions at_depth = test_support::with_detail(true, under(CompareModel::haplogroup));
      at_depth.model.haplogroup_depth = depth;
      const HaplotypeModel model(at_depth.model);
      // Keeps the order and the length of deep_labels, so the same seed picks entry n from either
      // list and the two pedigrees differ only in how the labels are spelled.
      std::vector<std::string> cut;
      // A label for which the model returns nothing goes in unchanged, so that it is treated alike
      // on both sides.
      for (const std::string& label : deep_labels)
        cut.push_back(model.label(label).empty() ? label : std::string(model.label(label)));
      const MemoryRun deep = run_in_memory(pedigree_from_pool(seed, deep_labels), at_depth);
      const MemoryRun by_hand =
          run_in_memory(pedigree_from_pool(seed, cut),
                        test_support::with_detail(true, under(CompareModel::haplogroup)));
      for (const char* name : {"Table2.txt", "conflicting_all.txt", "informative_list.txt"})
        EXPECT_EQ(deep.files.at(name), by_hand.files.at(name))
            << name << " seed " << seed << " depth " << depth;
      // Pair records carry the haplotypes, which the two inputs spell differently, so only the
      // part from the last empty line on can be equal.
      const std::string& a = deep.files.at("main_output.txt");
      const std::string& b = by_hand.files.at("main_output.txt");
      EXPECT_EQ(a.substr(a.rfind("\r\n\r\n")), b.substr(b.rfind("\r\n\r\n")))
          << "seed " << seed << " depth " << depth;
    }
  }
}

// Values the model cannot read are not sequenced: every report is that of
// the same pedigree without them, and one warning names the first five with
// their records (the record that gave the haplotype; with a haplotype
// table, the individual's first record; in a text form, the individual).
TEST(CompareModels, UnreadableValuesAreNotSequenced) {
  // In the first case individual 3 loses H1 as well: *H had already replaced it, and the earlier
  // value does not come back. The warning follows the order of the individuals, so record 6 stands
  // before record 4. In the second case one unreadable entry makes the whole list unreadable, 73G
  // included.
  const struct {
    CompareModel model;
    std::string input, without, warning;
  } cases[] = {
      {CompareModel::haplogroup,
       "f,1,0,0\ra,2,0,1,12\rb,3,0,1,H1\rc,4,0,1, \rd,5,0,1,H2\rb,3,0,1,*H\r",
       "f,1,0,0\ra,2,0,1\rb,3,0,1\rc,4,0,1\rd,5,0,1,H2\rb,3,0,1\r",
       "matriline: record 6: individual 3 already has a haplotype from record 3; its pairs are "
       "counted once per record\n"
       "matriline: record 6: individual 3: haplotype \"*H\" replaces \"H1\" from record 3\n"
       "matriline: 3 haplotypes cannot be read as haplogroups and are taken as not sequenced: "
       "\"12\" (record 2), \"*H\" (record 6), \"\" (record 4)\n"},
      {CompareModel::variants, "f,1,0,0\ra,2,0,1,73G\rb,3,0,1,73G,H1\rc,4,0,1,263G\r",
       "f,1,0,0\ra,2,0,1,73G\rb,3,0,1\rc,4,0,1,263G\r",
       "matriline: 1 haplotype cannot be read as a variant list and is taken as not sequenced: "
       "\"73G,H1\" (record 3)\n"},
      {CompareModel::variants,
       "f,1,0,0\ra,2,0,1,1\rb,3,0,1,2\rc,4,0,1,3\rd,5,0,1,4\re,6,0,1,5\rg,7,0,1,6\rh,8,0,1,73G\r",
       "f,1,0,0\ra,2,0,1\rb,3,0,1\rc,4,0,1\rd,5,0,1\re,6,0,1\rg,7,0,1\rh,8,0,1,73G\r",
       "matriline: 6 haplotypes cannot be read as variant lists and are taken as not sequenced: "
       "\"1\" (record 2), \"2\" (record 3), \"3\" (record 4), \"4\" (record 5), \"5\" "
       "(record 6), ...\n"},
  };
  for (const auto& c : cases) {
    const MemoryRun got = run_in_memory(c.input, test_support::with_detail(true, under(c.model)));
    const MemoryRun want =
        run_in_memory(c.without, test_support::with_detail(true, under(c.model)));
    // The whole text is compared, so the earlier warnings about repeated samples must still come,
    // and come before this one.
    EXPECT_EQ(got.diagnostics, c.warning);
    EXPECT_EQ(got.files, want.files) << c.input;
    // Under exact they are values like any other.
    EXPECT_EQ(run_in_memory(c.input).diagnostics.find("cannot be read"), std::string::npos);
  }
  // A haplotype table or a text form: the line of the sample, in its file.
  RunOptions table = under(CompareModel::haplogroup);
  table.haplotypes = "h.tsv";
  const MemoryRun sampled = run_in_memory("f,1,0,0\ra,2,0,1\rb,3,0,1\rb,3,0,1\r", table,
                                          {{"h.tsv", "id\thaplotype\n2\tH1\n3\t12\n"}});
  EXPECT_EQ(sampled.diagnostics,
            "matriline: 1 haplotype cannot be read as a haplogroup and is taken as not sequenced: "
            "\"12\" (line 3 of \"h.tsv\")\n");
  RunOptions form = under(CompareModel::haplogroup);
  form.form.form = InputForm::table;
  const MemoryRun text = run_in_memory("id\tmother\thaplotype\nF\t\t\nA\tF\tH1\nB\tF\t12\n", form);
  EXPECT_EQ(text.diagnostics,
            "matriline: 1 haplotype cannot be read as a haplogroup and is taken as not sequenced: "
            "\"12\" (line 4 of \"pedigree\")\n");
}

// Under exact every report is the default's, byte for byte.
TEST(CompareModels, ExactIsTheDefault) {
  // Diagnostics are compared too, so naming the default model may not add a message either.
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const std::string bytes = fixtures::random_pedigree(seed, fixtures::PedigreeShape{});
    for (const PairListing mode : {PairListing::all, PairListing::conflicts, PairListing::none}) {
      RunOptions plain;
      plain.pairs = mode;
      const MemoryRun want = run_in_memory(bytes, test_support::with_detail(true, plain));
      const MemoryRun got =
          run_in_memory(bytes, test_support::with_detail(true, under(CompareModel::exact, mode)));
      EXPECT_EQ(got.files, want.files) << "seed " << seed;
      EXPECT_EQ(got.diagnostics, want.diagnostics) << "seed " << seed;
    }
  }
  test_support::ScratchDir dir;
  dir.write("in.txt", test_support::worked_example_input);
  const auto plain_dir = dir.make_dir("plain");
  const auto exact_dir = dir.make_dir("exact");
  // Both exit codes must be asserted, since two failed runs could leave two empty directories that
  // compare as equal.
  ASSERT_EQ(test_support::run_matriline({"--output-dir", plain_dir.string(), "in.txt"}, dir.path())
                .exit_status,
            0);
  ASSERT_EQ(test_support::run_matriline(
                {"--compare", "exact", "--output-dir", exact_dir.string(), "in.txt"}, dir.path())
                .exit_status,
            0);
  EXPECT_EQ(test_support::directory_contents(exact_dir),
            test_support::directory_contents(plain_dir));
}

// The options from the command line: the tree file, and the settings that
// belong to one model only.
TEST(CompareModels, CommandLine) {
  test_support::ScratchDir dir;
  dir.write("in.txt", "a,1,0,9,HV\rb,2,0,9,H1\rc,3,0,9,V\r");
  dir.write("tree.tsv", "label\tparent\nH\tHV\nV\tHV\n\tHV\n");
  const test_support::ProcessResult run = test_support::run_matriline(
      {"--compare", "haplogroup", "--haplogroup-tree", "tree.tsv", "in.txt"}, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err,
            "matriline: \"tree.tsv\" line 4: no label and parent label; the row is passed over\n");
  // The tree puts HV above both H and V, so HV is unresolved against H1 and V, while H1 and V lie
  // on separate branches and conflict. 2 and 3 tie at one conflict each, and the first of them is
  // the one reported.
  EXPECT_EQ(test_support::read_file(dir.path() / "main_output.txt"),
            test_support::main_output_header +
                "1,2,1,9,2,HV,H1,0,UNRESOLVED\r\n"
                "1,3,1,9,2,HV,V,0,UNRESOLVED\r\n"
                "2,3,1,9,2,H1,V,0,ERROR\r\n"
                "\r\n"
                "1 errors in 3 common ancestors out of 3 x 3 total cases with haplotypes\r\n"
                "2 unresolved pairs\r\n"
                "maximal_conflict_count=1  found for unit=2  \r\n"
                "INFORMATIVE_UNITS_COUNT = 3  total_conflict_units_count=2\r\n"
                "actual number of conflicting or misplaced units=1\r\n"
                "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
                "there are 0 misplaced units in 0 branches\r\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--compare", "fuzzy"},
       "matriline: --compare takes exact, haplogroup, variants or steps, not \"fuzzy\"\n"},
      {{"--haplogroup-tree", "tree.tsv"},
       "matriline: --haplogroup-tree and --haplogroup-depth apply to --compare haplogroup\n"},
      {{"--compare", "haplogroup", "--max-differences", "2"},
       "matriline: --max-differences and --ignore-positions apply to --compare variants\n"},
      {{"--haplogroup-depth", "2"},
       "matriline: --haplogroup-tree and --haplogroup-depth apply to --compare haplogroup\n"},
      {{"--compare", "haplogroup", "--haplogroup-depth", "0"},
       "matriline: --haplogroup-depth needs a number from 1, not \"0\"\n"},
      {{"--compare", "haplogroup", "--haplogroup-depth", "none"},
       "matriline: --haplogroup-depth needs a number from 1, not \"none\"\n"},
      {{"--compare", "variants", "--max-differences", "-1"},
       "matriline: --max-differences needs a number from 0, not \"-1\"\n"},
      {{"--compare", "variants", "--ignore-positions", "309,x"},
       "matriline: --ignore-positions needs positions from 1, comma-separated, not \"x\"\n"},
  };
  for (const auto& r : refused) {
    std::vector<std::string> args = r.args;
    // The input file exists and is readable, so the refusal can only come from the options.
    args.push_back("in.txt");
    const test_support::ProcessResult bad = test_support::run_matriline(args, dir.path());
    EXPECT_EQ(bad.exit_status, 2);
    // Only the first line of standard error is pinned. Without any line end, npos + 1 wraps to 0,
    // the text compared is empty and the check fails.
    EXPECT_EQ(bad.err.substr(0, bad.err.find('\n') + 1), r.message);
  }
  dir.write("empty.tsv", "");
  const test_support::ProcessResult no_tree = test_support::run_matriline(
      {"--compare", "haplogroup", "--haplogroup-tree", "empty.tsv", "in.txt"}, dir.path());
  // A tree file that cannot be used ends with status 1, unlike the refused options above, which
  // end with 2.
  EXPECT_EQ(no_tree.exit_status, 1);
  EXPECT_EQ(no_tree.err,
            "matriline: cannot read \"empty.tsv\": its first row has no tab, comma or semicolon "
            "between a label and its parent; no report was written\n");
}

// The drawing outlines the boxes of unresolved pairs with dashes, and says
// so in its legend; under exact nothing of that is drawn.
TEST(CompareModels, DrawingDashesUnresolvedBoxes) {
  test_support::ScratchDir dir;
  dir.write("in.txt", "a,11,0,5,H1\rb,12,0,5,H1a\rc,13,0,6,H2\rd,5,0,1\re,6,0,1\rf,1,0,0\r");
  const std::string legend =
      "dashed outline: in a pair whose haplotypes are neither a match nor a conflict\\l";
  // The reports go to their own directory, while the drawing's relative path is taken from the
  // working directory, which is why g.dot is read from dir.path().
  const auto modelled = dir.make_dir("modelled");
  ASSERT_EQ(test_support::run_matriline({"--compare", "haplogroup", "--graph", "g.dot",
                                         "--output-dir", modelled.string(), "in.txt"},
                                        dir.path())
                .exit_status,
            0);
  const std::string dot = test_support::read_file(dir.path() / "g.dot");
  EXPECT_NE(dot.find(legend), std::string::npos);
  // 11 conflicts with 13 and is unresolved against 12, so its box shows the conflict count and the
  // dashes together. The same holds for 12.
  EXPECT_NE(dot.find("[label=\"11\\na\\nH1\\n1 conflict\", fillcolor=\"#8dd3c7\", "
                     "style=\"rounded,filled,dashed\"];"),
            std::string::npos)
      << dot;
  EXPECT_NE(dot.find("[label=\"12\\nb\\nH1a\\n1 conflict\", fillcolor=\"#ffffb3\", "
                     "style=\"rounded,filled,dashed\"];"),
            std::string::npos);
  // 13 conflicts with both others and has no unresolved pair, so no style may follow its fill
  // colour.
  EXPECT_EQ(dot.find("H2\\n2 conflicts, 2 open when removed\", fillcolor=\"#bebada\", style"),
            std::string::npos);
  const auto plain = dir.make_dir("plain");
  ASSERT_EQ(test_support::run_matriline(
                {"--graph", "plain.dot", "--output-dir", plain.string(), "in.txt"}, dir.path())
                .exit_status,
            0);
  const std::string plain_dot = test_support::read_file(dir.path() / "plain.dot");
  EXPECT_EQ(plain_dot.find("dashed outline"), std::string::npos);
  EXPECT_EQ(plain_dot.find("filled,dashed"), std::string::npos);
}

}  // namespace
}  // namespace matriline
