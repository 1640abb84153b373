// --columns markers=FIRST..LAST: a table with one column per Y-STR marker
// gives each row the haplotype NAME=VALUE ... of its marker cells, and
// choices of the marker columns that cannot be used are refused whole.
#include <gtest/gtest.h>

#include <string>

#include "app/run.hpp"
#include "support/memory_run.hpp"

namespace matriline {
namespace {

const std::string table =
    "id,sire,DYS393,DYS390,DYS385,note\n"
    "m1,,13,24,11-14,a\n"
    "m2,m1,13,25,11-14,b\n"
    "m3,m1,16, 21 ,NA,c\n"
    "m4,m1,,,,d\n";

RunOptions with_columns(const std::string& columns) {
  RunOptions options;
  options.form.form = InputForm::table;
  options.form.line = Line::paternal;
  options.form.columns = columns;
  options.model.model = CompareModel::steps;
  return options;
}

TEST(MarkerColumns, JoinTheCellsIntoOneHaplotype) {
  const MemoryRun run = run_in_memory(table, with_columns("markers=DYS393..DYS385"));
  ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
  EXPECT_EQ(run.diagnostics, "");
  const std::string& main = run.files.at("main_output.txt");
  // A cell without a digit (empty, NA) is no value; m4 has none and is not
  // sequenced.
  for (const char* line :
       {"m1,m2,1,m1,1,DYS393=13 DYS390=24 DYS385=11-14,DYS393=13 DYS390=25 DYS385=11-14,0,"
        "UNRESOLVED\r\n",
        "m1,m3,1,m1,1,DYS393=13 DYS390=24 DYS385=11-14,DYS393=16 DYS390=21,0,ERROR\r\n",
        "m2,m3,1,m1,2,DYS393=13 DYS390=25 DYS385=11-14,DYS393=16 DYS390=21,0,ERROR\r\n"})
    EXPECT_NE(main.find(line), std::string::npos) << line << "\n" << main;
  EXPECT_EQ(main.find("m4"), std::string::npos);
  // Columns by number give the same.
  EXPECT_EQ(run_in_memory(table, with_columns("markers=3..5")).files, run.files);
}

TEST(MarkerColumns, RefusesWhatCannotBeUsed) {
  struct Case {
    const char* columns;
    const char* diagnostics;
  };
  const Case cases[] = {
      {"markers=DYS385..DYS393",
       "matriline: --columns \"markers=DYS385..DYS393\": \"markers=DYS385..DYS393\": the first "
       "marker's column comes after the last's; no report was written\n"},
      {"markers=DYS393",
       "matriline: --columns \"markers=DYS393\": \"markers=DYS393\" is not markers=FIRST..LAST "
       "(as in markers=DYS393..DYS438); no report was written\n"},
      {"markers=3..4,markers=4..5",
       "matriline: --columns \"markers=3..4,markers=4..5\": the markers are chosen twice; no "
       "report was written\n"},
  };
  for (const Case& c : cases) {
    const MemoryRun run = run_in_memory(table, with_columns(c.columns));
    EXPECT_EQ(run.exit_status, 1) << c.columns;
    EXPECT_EQ(run.diagnostics, c.diagnostics);
  }
}

}  // namespace
}  // namespace matriline
