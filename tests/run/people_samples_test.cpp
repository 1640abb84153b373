// Whole runs of the text forms and the haplotype table with real studies'
// shapes: people sampled in several tissues, failed calls, families that
// reuse IDs, an individual called 0; and the native reports that each such
// pedigree must give once its samples are settled.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/process.hpp"
#include "support/random_pedigree.hpp"

namespace matriline {
namespace {

using test_support::with_detail;

RunOptions table_run(std::string haplotypes = "") {
  RunOptions options;
  options.form.form = InputForm::table;
  options.haplotypes = std::move(haplotypes);
  options.verdicts = "verdicts.tsv";
  return with_detail(true, options);
}

// A TSV table without its last column.
std::string without_last_column(const std::string& tsv) {
  std::string out;
  std::size_t at = 0;
  while (at < tsv.size()) {
    const std::size_t end = tsv.find('\n', at);
    const std::string line = tsv.substr(at, end - at);
    out += line.substr(0, line.rfind('\t')) + "\n";
    at = end + 1;
  }
  return out;
}

const std::string verdicts_header =
    "id\tname\tmother\thaplotype\trecords\tclan\tconflicts\tremoval_rank\topen_at_removal\t"
    "tied_with\tequal_haplotype_ancestors\tbreak_above\tverdict\tsamples\n";

TEST(PeopleAndSamples, TheMinimalStudyGivesOneAnswerInEitherRowOrder) {
  const std::string header = "FID\tindividual_id\tmother_id\ttissue\thaplogroup\n";
  const std::string blood_first = header +
                                  "F1\tM\t0\tbl\tH1\n"
                                  "F1\tA\tM\tbl\tH2\n"
                                  "F1\tA\tM\tch\tH1\n"
                                  "F1\tB\tM\tbl\tH1\n";
  const std::string cheek_first = header +
                                  "F1\tM\t0\tbl\tH1\n"
                                  "F1\tA\tM\tch\tH1\n"
                                  "F1\tA\tM\tbl\tH2\n"
                                  "F1\tB\tM\tbl\tH1\n";
  MemoryRun one = run_in_memory(blood_first, table_run());
  MemoryRun two = run_in_memory(cheek_first, table_run());
  ASSERT_EQ(one.exit_status, 0) << one.diagnostics;
  ASSERT_EQ(two.exit_status, 0) << two.diagnostics;
  EXPECT_EQ(one.files.at("verdicts.tsv"),
            verdicts_header +
                "M\t\t\tH1\t1\tM\t0\t\t\t\t0\t\tconsistent\tH1@2\n"
                "A\t\tM\t\t0\t\t0\t\t\t\t\t\tsamples disagree\tH2@3,H1@4\n"
                "B\t\tM\tH1\t1\tM\t0\t\t\t\t1\t\tconsistent\tH1@5\n");
  EXPECT_EQ(without_last_column(two.files.at("verdicts.tsv")),
            without_last_column(one.files.at("verdicts.tsv")));
  one.files.erase("verdicts.tsv");
  two.files.erase("verdicts.tsv");
  EXPECT_EQ(two.files, one.files);
  EXPECT_EQ(one.files.at("Table2.txt"),
            "No. of individuals in pedigree\t\t\t\t3\r\n"
            "No. of individuals with sequenced haplotype\t\t2\r\n"
            "No. of pairwise mismatches\t\t\t\t\t0\r\n"
            "Maximal no. of conflicts/individual\t\t\t\t0 / 0\r\n"
            "No. of informative individuals\t\t\t\t1\r\n"
            "No. of individuals participating in conflicts\t\t0\r\n"
            "No. of conflicting or misplaced individuals\t\t0\r\n"
            "Pruned no. of conflicting individuals\t\t\t0\r\n"
            "------------------------------------------------------------------\r\n"
            "HC index = 0.000000, IC index = 0.000000, MISPLACED index = 0.000000\r\n");
  EXPECT_EQ(one.diagnostics,
            "matriline: \"pedigree\": individual A: its samples disagree: \"H2\" (line 3), \"H1\" "
            "(line 4); it is set aside from every pair and count\n"
            "matriline: 1 individual is set aside, as its own samples disagree: it stands in no "
            "pair and no count; --verdicts gives it the verdict \"samples disagree\"\n");
}

// Each individual once, however many samples: no self-pairs, and the counts
// of a child sampled twice are those of one.
TEST(PeopleAndSamples, AgreeingSamplesCountOnce) {
  const std::string twice =
      "id,mother,tissue,haplotype\nM,,bl,H1\nA,M,bl,H1\nA,M,ch,H1\nB,M,bl,H2\nB,M,ch,H2\n";
  const std::string once = "id,mother,haplotype\nM,,H1\nA,M,H1\nB,M,H2\n";
  MemoryRun many = run_in_memory(twice, table_run());
  MemoryRun one = run_in_memory(once, table_run());
  EXPECT_EQ(many.diagnostics, "");
  EXPECT_EQ(many.files.at("verdicts.tsv"),
            verdicts_header +
                "M\t\t\tH1\t1\tM\t1\t\t\t\t0\t\tconsistent\tH1@2\n"
                "A\t\tM\tH1\t1\tM\t1\t\t\t\t1\t\tconsistent\tH1@3,H1@4\n"
                "B\t\tM\tH2\t1\tM\t2\t1\t2\t\t0\t\tsample error or wrong mother\tH2@5,H2@6\n");
  many.files.erase("verdicts.tsv");
  one.files.erase("verdicts.tsv");
  EXPECT_EQ(many.files, one.files);
}

// Failed calls and unsequenced herd-book animals read as not sequenced, as
// an empty field does; the native file with those fields empty gives the
// same reports.
TEST(PeopleAndSamples, FailedCallsAreNotSequenced) {
  const std::string table =
      "animal,dam,mtDNA\n1,0,???\n2,1,H1\n3,1,H1\n4,0,0\n5,4,U5\n6,4,--\n7,4,*\n8,4,U5\n";
  const std::string native =
      ",1,0,0\r\n,2,0,1,H1\r\n,3,0,1,H1\r\n,4,0,0\r\n,5,0,4,U5\r\n,6,0,4\r\n,7,0,4\r\n"
      ",8,0,4,U5\r\n";
  RunOptions options = table_run();
  MemoryRun t = run_in_memory(table, options);
  options.form.form = InputForm::native;
  MemoryRun n = run_in_memory(native, options);
  EXPECT_EQ(t.exit_status, 0);
  EXPECT_EQ(t.diagnostics, "");
  EXPECT_EQ(without_last_column(t.files.at("verdicts.tsv")),
            without_last_column(n.files.at("verdicts.tsv")));
  t.files.erase("verdicts.tsv");
  n.files.erase("verdicts.tsv");
  EXPECT_EQ(t.files, n.files);
  EXPECT_NE(n.files.at("Table2.txt").find("with sequenced haplotype\t\t4\r\n"), std::string::npos);
}

// Two families that both number their members 1 and 2 stay apart: F1's
// conflict is found, and F2's samples do not replace F1's.
TEST(PeopleAndSamples, FamiliesThatReuseIdsStayApart) {
  const std::string table = "FID;IID;MAT;haplotype\nF1;1;0;H1\nF1;2;1;H2\nF2;1;0;U5\nF2;2;1;U5\n";
  RunOptions options = table_run();
  options.pairs = PairListing::conflicts;
  const MemoryRun r = run_in_memory(table, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.diagnostics, "");
  EXPECT_EQ(r.files.at("error_records.txt"), "F1/1,F1/2,1,F1/1,1,H1,H2,0,ERROR\r\n");
  EXPECT_NE(r.files.at("Table2.txt").find("in pedigree\t\t\t\t4\r\n"), std::string::npos);
  EXPECT_NE(r.files.at("Table2.txt").find("with sequenced haplotype\t\t4\r\n"), std::string::npos);
  // --columns chooses a family column that its name does not give.
  options.form.columns = "family=herd";
  const MemoryRun chosen = run_in_memory(
      "herd;IID;MAT;haplotype\nF1;1;0;H1\nF1;2;1;H2\nF2;1;0;U5\nF2;2;1;U5\n", options);
  EXPECT_EQ(chosen.files, r.files);
}

// A PLINK study whose families number their members 1, 2, 3, with a
// haplotype table keyed by FID and IID.
TEST(PeopleAndSamples, AHaplotypeTableWithAFamilyColumnKeysItsRowsByFamily) {
  const std::string fam =
      "FAM1 1 0 0 2 -9\nFAM1 2 0 1 2 -9\nFAM1 3 0 1 2 -9\n"
      "FAM2 1 0 0 2 -9\nFAM2 2 0 1 2 -9\nFAM2 3 0 1 2 -9\n";
  RunOptions options;
  options.form.form = InputForm::fam;
  options.haplotypes = "haps.tsv";
  options.pairs = PairListing::conflicts;
  options = with_detail(true, options);
  const MemoryRun r =
      run_in_memory(fam, options,
                    {{"haps.tsv",
                      "FID\tIID\thaplogroup\nFAM1\t1\tH1\nFAM1\t2\tH1\nFAM1\t3\tH1\n"
                      "FAM2\t1\tU5\nFAM2\t2\tU5\nFAM2\t3\tK\n"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.diagnostics, "");
  EXPECT_EQ(r.files.at("error_records.txt"),
            "FAM2/1,FAM2/3,1,FAM2/1,1,U5,K,0,ERROR\r\nFAM2/2,FAM2/3,1,FAM2/1,2,U5,K,0,ERROR\r\n");
  EXPECT_NE(r.files.at("Table2.txt").find("with sequenced haplotype\t\t6\r\n"), std::string::npos);

  // The same rows under other column names, chosen by --haplotype-columns.
  options.form.haplotype_columns = "family=1,id=kid,haplotype=call";
  const MemoryRun chosen = run_in_memory(fam, options,
                                         {{"haps.tsv",
                                           "f\tkid\tcall\nFAM1\t1\tH1\nFAM1\t2\tH1\nFAM1\t3\tH1\n"
                                           "FAM2\t1\tU5\nFAM2\t2\tU5\nFAM2\t3\tK\n"}});
  EXPECT_EQ(chosen.files, r.files);

  // Bare IIDs that stand in both families name nobody, and say why; one
  // written as the reports print it names its individual.
  options.form.haplotype_columns.clear();
  const MemoryRun bare =
      run_in_memory(fam, options, {{"haps.tsv", "IID\thaplogroup\n1\tH1\n2\tH1\nFAM2/3\tK\n"}});
  EXPECT_EQ(bare.diagnostics,
            "matriline: \"haps.tsv\": 2 IDs name nobody in the pedigree, as each stands in "
            "several families and the table gives no family, so their samples are not used: "
            "\"1\" (line 2), \"2\" (line 3); give the table a family column (see "
            "--haplotype-columns)\n");
  EXPECT_NE(bare.files.at("Table2.txt").find("with sequenced haplotype\t\t1\r\n"),
            std::string::npos);
}

// A pedigree whose form has no families takes the rows of a table with a
// family column by their IDs, as long as each ID stands in one family.
TEST(PeopleAndSamples, APedigreeWithoutFamiliesTakesFamilyRowsByTheirIds) {
  RunOptions options;
  options.haplotypes = "haps.csv";
  const MemoryRun r =
      run_in_memory("a,1,0,0\r\nb,2,0,1\r\nc,3,0,1\r\n", options,
                    {{"haps.csv", "pedigree,ID,haplotype\nP1,1,H1\nP1,2,H2\nP1,3,K\nP2,3,K\n"}});
  EXPECT_EQ(r.diagnostics,
            "matriline: \"haps.csv\": 2 IDs name nobody in the pedigree, so their samples are not "
            "used: \"P1/3\" (line 4), \"P2/3\" (line 5)\n");
  EXPECT_NE(r.files.at("main_output.txt").find("\r\n1,2,1,1,1,H1,H2,0,ERROR\r\n"),
            std::string::npos);
}

// "0" means none only in a parent field: a table of integer IDs with an
// individual 0 gives the native reports.
TEST(PeopleAndSamples, AnIndividualCalledZeroIsReadAsInTheNativeForm) {
  RunOptions options = table_run();
  MemoryRun t = run_in_memory("id,mother,haplotype\n0,5,H1\n5,0,H2\n7,5,H1\n", options);
  options.form.form = InputForm::native;
  MemoryRun n = run_in_memory("a,0,0,5,H1\r\nb,5,0,0,H2\r\nc,7,0,5,H1\r\n", options);
  EXPECT_EQ(t.diagnostics, "");
  t.files.erase("verdicts.tsv");
  n.files.erase("verdicts.tsv");
  EXPECT_EQ(t.files, n.files);
  EXPECT_NE(n.files.at("Table2.txt").find("No. of pairwise mismatches\t\t\t\t\t2\r\n"),
            std::string::npos);
}

// The multi-sample study of examples/, as the guide walks through it.
TEST(PeopleAndSamples, TheExampleStudyGivesWhatTheGuideSays) {
  const std::string study = test_support::read_file(std::filesystem::path(MATRILINE_SOURCE_DIR) /
                                                    "examples" / "family-study.tsv");
  RunOptions options = table_run();
  options.model.model = CompareModel::haplogroup;
  options.path = "examples/family-study.tsv";
  options.has_path = true;
  const MemoryRun r = run_in_memory(study, options);
  EXPECT_EQ(r.diagnostics,
            "matriline: \"examples/family-study.tsv\": individual F1/6: its samples disagree: "
            "\"H1a\" (line 11), \"U5b\" (line 12); it is set aside from every pair and count\n"
            "matriline: 1 individual is set aside, as its own samples disagree: it stands in no "
            "pair and no count; --verdicts gives it the verdict \"samples disagree\"\n");
  const std::string& verdicts = r.files.at("verdicts.tsv");
  for (const char* row : {"\nF1/2\t\tF1/1\tH1a\t1\tF1/1\t1\t\t\t\t1\t\tconsistent\tH1@4,H1a@5\n",
                          "\nF1/3\t\tF1/1\tH1a\t1\tF1/1\t1\t\t\t\t1\t\tconsistent\tH1a@6\n",
                          "\tsample error or wrong mother\tJ1c@9,J1c@10\n",
                          "\nF1/6\t\tF1/3\t\t0\t\t0\t\t\t\t\t\tsamples disagree\t",
                          "\tconsistent\tU5b2@19\n", "\nF2/5\t\tF2/3\tK1a\t1\tF2/1\t4\t"})
    EXPECT_NE(verdicts.find(row), std::string::npos) << row << "\n" << verdicts;
  EXPECT_NE(r.files.at("Table2.txt")
                .find("in pedigree\t\t\t\t12\r\nNo. of individuals with "
                      "sequenced haplotype\t\t11\r\n"),
            std::string::npos);
  // Under exact comparison the calls at two depths disagree.
  options.model.model = CompareModel::exact;
  EXPECT_NE(run_in_memory(study, options).diagnostics.find("3 individuals are set aside"),
            std::string::npos);
}

struct Record {
  std::string id, father, mother, haplotype;  // haplotype empty: none
};

// The records of a clean native file, each ID's first only.
std::vector<Record> first_records(const std::string& bytes) {
  std::vector<Record> out;
  std::set<std::string> seen;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, end - at);
    at = end == std::string::npos ? bytes.size() : end + 2;
    std::vector<std::string> f;
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
      const std::size_t comma = line.find(',', from);
      f.push_back(line.substr(from, comma - from));
      from = comma == std::string::npos ? line.size() : comma + 1;
    }
    if (!seen.insert(f[1]).second) continue;
    out.push_back({f[1], f[2], f[3], line.substr(from)});
  }
  return out;
}

// The rules for repeated IDs and failed calls, held against the native
// form: a table whose people have several rows (their samples agreeing or
// not) and failed calls, and the same study as a .fam with a haplotype
// table, give the native reports of the pedigree with one record per
// individual, a failed call or disagreeing samples read as no haplotype.
TEST(PeopleAndSamples, TextFormsGiveTheNativeReportsOfTheirSettledPedigree) {
  fixtures::PedigreeShape shape;
  shape.syntax_noise = false;
  shape.min_records = 10;
  shape.error_percent = 20;
  const char* const failed[] = {"???", "0", "--", "*", " - "};
  const MissingValues missing;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Record> records = first_records(fixtures::random_pedigree(seed, shape));
    std::mt19937 rng(seed);
    std::string table = "id,father,mother,tissue,haplotype\n";
    std::string repeats;
    std::string native;
    // The same study as a .fam and a haplotype table.
    std::string fam;
    std::string haplotypes = "IID\ttissue\thaplogroup\n";
    std::size_t n = 0;
    for (const Record& r : records) {
      // A haplotype of the native file that now means a failed call.
      std::string settled = missing.is_missing_haplotype(r.haplotype) ? "" : r.haplotype;
      std::string first = r.haplotype;
      const unsigned draw = rng() % 6;
      if (r.haplotype.empty() && draw < 2) {
        first = failed[rng() % std::size(failed)];
      } else if (!settled.empty() && draw == 0) {
        // A second tissue that agrees, and a failed one.
        repeats += r.id + "," + r.father + "," + r.mother + ",ch,\"" + r.haplotype + "\"\n";
        repeats += r.id + "," + r.father + "," + r.mother + ",ur,???\n";
        haplotypes += r.id + "\tch\t\"" + r.haplotype + "\"\n" + r.id + "\tur\t???\n";
      } else if (!settled.empty() && draw == 1) {
        // A second tissue that disagrees.
        repeats += r.id + "," + r.father + "," + r.mother + ",ch,\"X" + r.haplotype + "\"\n";
        haplotypes += r.id + "\tch\t\"X" + r.haplotype + "\"\n";
        settled.clear();
      }
      table += r.id + "," + r.father + "," + r.mother + ",bl,\"" + first + "\"\n";
      fam += "FAM1 " + r.id + " " + r.father + " " + r.mother + " 0 -9\n";
      haplotypes += r.id + "\tbl\t\"" + first + "\"\n";
      native += "r," + r.id + "," + r.father + "," + r.mother +
                (settled.empty() ? "" : "," + settled) + "\r\n";
      ++n;
      // Some repeats come right after their first row, others at the end.
      if (rng() % 2 == 0) {
        table += repeats;
        repeats.clear();
      }
    }
    table += repeats;
    RunOptions options = table_run();
    MemoryRun t = run_in_memory(table, options);
    options.form.form = InputForm::fam;
    options.haplotypes = "haps.tsv";
    MemoryRun f = run_in_memory(fam, options, {{"haps.tsv", haplotypes}});
    options.form.form = InputForm::native;
    options.haplotypes.clear();
    MemoryRun expected = run_in_memory(native, options);
    expected.files.erase("verdicts.tsv");
    for (MemoryRun* run : {&t, &f}) {
      SCOPED_TRACE(run == &t ? "table" : ".fam with a haplotype table");
      ASSERT_EQ(run->exit_status, expected.exit_status);
      run->files.erase("verdicts.tsv");
      for (const auto& [name, bytes] : expected.files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run->files[name], bytes);
      }
      EXPECT_EQ(run->files.size(), expected.files.size());
    }
  }
}

}  // namespace
}  // namespace matriline
