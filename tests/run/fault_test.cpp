// Fault tests: unreadable inputs, unwritable outputs, a full disk, failed reservations, no memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "report/output_file.hpp"
#include "support/memory_run.hpp"
#include "support/process.hpp"

namespace matriline {
namespace {

namespace fs = std::filesystem;

using test_support::directory_contents;
using test_support::ProcessLimits;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::run_matriline;
using test_support::ScratchDir;
using test_support::write_file;

// Every report gets bytes from this pedigree: 10 conflicts with her sisters,
// is removed, and her grandmother 3 carries her haplotype.
const std::string pedigree =
    "Misplaced,10,0,2,B\r\nMother,2,0,3\r\nGrandmother,3,0,0,B\r\nSister,11,0,2,A\r\nSister,12,0,2,"
    "A\r\n";

// Every report a run can write, in creation order.
const std::vector<std::string> report_names(std::begin(matriline::report_names),
                                            std::end(matriline::report_names));

bool running_as_root() {
  return ::geteuid() == 0;
}

// The sanitizers reserve terabytes of address space, so a limit on it cannot
// be tried in such a build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limit_works = false;
#else
constexpr bool address_space_limit_works = true;
#endif

// Reports left by an earlier run, one line naming each file.
std::map<std::string, std::string> earlier_reports(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : report_names) {
    files[name] = "earlier " + name + "\r\n";
    write_file(dir / name, files[name]);
  }
  return files;
}

// ------------------------------------------------------------------ input faults

struct InputFault {
  const char* name;
  // Prepares the case in `dir` and returns the arguments; an empty path
  // argument list means the default input.
  std::vector<std::string> (*prepare)(const fs::path& dir);
  const char* message;  // on standard output
};

const InputFault input_faults[] = {
    {"directory",
     [](const fs::path& dir) {
       fs::create_directory(dir / "pedigree.txt");
       return std::vector<std::string>{"pedigree.txt"};
     },
     "pedigree.txt doesn't exist\n"},
    {"missing_file", [](const fs::path&) { return std::vector<std::string>{"absent.txt"}; },
     "absent.txt doesn't exist\n"},
    {"missing_in_other_directory",
     [](const fs::path&) { return std::vector<std::string>{"elsewhere/absent.txt"}; },
     "elsewhere/absent.txt doesn't exist\n"},
    {"path_through_a_file",
     [](const fs::path& dir) {
       write_file(dir / "plain.txt", pedigree);
       return std::vector<std::string>{"plain.txt/pedigree.txt"};
     },
     "plain.txt/pedigree.txt doesn't exist\n"},
    {"no_argument_and_no_default", [](const fs::path&) { return std::vector<std::string>{}; },
     "pdg_in.txt doesn't exist\n"},
    {"default_is_a_directory",
     [](const fs::path& dir) {
       fs::create_directory(dir / "pdg_in.txt");
       return std::vector<std::string>{};
     },
     "pdg_in.txt doesn't exist\n"},
};

void PrintTo(const InputFault& f, std::ostream* os) {
  *os << f.name;
}

class InputCannotBeOpened : public ::testing::TestWithParam<InputFault> {};

TEST_P(InputCannotBeOpened, SaysSoOnStandardOutputAndLeavesEarlierReports) {
  ScratchDir scratch;
  earlier_reports(scratch.path());
  std::vector<std::string> args = {"--detail"};
  for (const std::string& a : GetParam().prepare(scratch.path())) args.push_back(a);
  const std::map<std::string, std::string> before = directory_contents(scratch.path());

  const ProcessResult run = run_matriline(args, scratch.path());
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, GetParam().message);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(directory_contents(scratch.path()), before)
      << "no report is created, emptied or changed";
}

INSTANTIATE_TEST_SUITE_P(Faults, InputCannotBeOpened, ::testing::ValuesIn(input_faults),
                         [](const ::testing::TestParamInfo<InputFault>& info) {
                           return info.param.name;
                         });

TEST(InputCannotBeOpened, UnreadableFile) {
  if (running_as_root())
    GTEST_SKIP() << "running as root, which reads a file of mode 000 all the same";
  ScratchDir scratch;
  earlier_reports(scratch.path());
  write_file(scratch.path() / "locked.txt", pedigree);
  fs::permissions(scratch.path() / "locked.txt", fs::perms::none);
  const std::map<std::string, std::string> before = directory_contents(scratch.path());
  const ProcessResult run = run_matriline({"--detail", "locked.txt"}, scratch.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "locked.txt doesn't exist\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(directory_contents(scratch.path()), before);
}

// An input that opens but whose reading fails: the kernel refuses to read a
// process's memory at address 0.
TEST(InputReadFails, NamesTheFileAndLeavesEmptyReports) {
  ScratchDir scratch;
  earlier_reports(scratch.path());
  const ProcessResult run = run_matriline({"/proc/self/mem"}, scratch.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "matriline: cannot read \"/proc/self/mem\": Input/output error; the run stops\n");
  std::map<std::string, std::string> expected;
  for (const std::string& name : report_names) expected[name] = "";
  // The four detail files were not part of this run and keep their bytes.
  for (const char* kept : {"informative_list.txt", "conflicting_all.txt", "error_records.txt",
                           "explicit_matrix_of_conflicts.txt"})
    expected[kept] = "earlier " + std::string(kept) + "\r\n";
  EXPECT_EQ(directory_contents(scratch.path()), expected);
}

// What is read whole before the reports and cannot be used: the run says why,
// once, adds that no report was written, and touches no file.
struct RefusedInput {
  const char* name;
  std::map<std::string, std::string> files;  // "<dir>" makes a directory
  std::vector<std::string> args;
  const char* message;  // on standard error
};

const RefusedInput refused_inputs[] = {
    {"HaplotypeTableIsADirectory",
     {{"pedigree.txt", pedigree}, {"haps", "<dir>"}},
     {"--haplotypes", "haps", "pedigree.txt"},
     "matriline: cannot read \"haps\": it is a directory; no report was written\n"},
    {"HaplotypeTableWithoutItsColumns",
     {{"pedigree.txt", pedigree}, {"haps.csv", "sample,x\n10,B\n"}},
     {"--haplotypes", "haps.csv", "pedigree.txt"},
     "matriline: \"haps.csv\": the header (line 1) has no ID column: it names \"sample\" and "
     "\"x\"; an ID column is named id, individual, individual_id, iid, animal or animal_id (in "
     "any case), or chosen with --haplotype-columns id=COLUMN; no report was written\n"},
    {"EmptyHaplotypeTable",
     {{"pedigree.txt", pedigree}, {"haps.csv", ""}},
     {"--haplotypes", "haps.csv", "pedigree.txt"},
     "matriline: \"haps.csv\" is empty: a table starts with a header row that names its "
     "columns; no report was written\n"},
    {"TableInUtf16",
     {{"pedigree.csv", std::string("\xFF\xFEi\0d\0", 6)}},
     {"--format", "table", "pedigree.csv"},
     "matriline: \"pedigree.csv\" is UTF-16 text; save it as UTF-8 to read it as a table; no "
     "report was written\n"},
    {"UnreadableTextForm",
     {},
     {"--format", "gedcom", "/proc/self/mem"},
     "matriline: cannot read \"/proc/self/mem\": Input/output error; no report was written\n"},
    {"HaplogroupTreeWithoutParents",
     {{"pedigree.txt", pedigree}, {"tree.tsv", "label\tparent\nH1\t\n"}},
     {"--compare", "haplogroup", "--haplogroup-tree", "tree.tsv", "pedigree.txt"},
     "matriline: \"tree.tsv\" line 2: no label and parent label; the row is passed over\n"
     "matriline: cannot read \"tree.tsv\": it holds no label with a parent; no report was "
     "written\n"},
};

void PrintTo(const RefusedInput& f, std::ostream* os) {
  *os << f.name;
}

class InputRefusedBeforeTheReports : public ::testing::TestWithParam<RefusedInput> {};

TEST_P(InputRefusedBeforeTheReports, SaysWhyOnceAndTouchesNoFile) {
  ScratchDir scratch;
  for (const auto& [name, bytes] : GetParam().files) {
    if (bytes == "<dir>")
      fs::create_directory(scratch.path() / name);
    else
      write_file(scratch.path() / name, bytes);
  }
  const std::map<std::string, std::string> before = directory_contents(scratch.path());
  const ProcessResult run = run_matriline(GetParam().args, scratch.path());
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().message);
  EXPECT_EQ(directory_contents(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, InputRefusedBeforeTheReports, ::testing::ValuesIn(refused_inputs),
                         [](const ::testing::TestParamInfo<RefusedInput>& info) {
                           return info.param.name;
                         });

// ------------------------------------------------------------------ output faults

TEST(OutputCannotBeCreated, MissingOutputDirectory) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  const ProcessResult run =
      run_matriline({"--output-dir", "missing/reports", "pedigree.txt"}, scratch.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "matriline: cannot write \"missing/reports/main_output.txt\": No such file or directory\n");
  EXPECT_EQ(directory_contents(scratch.path()),
            (std::map<std::string, std::string>{{"pedigree.txt", pedigree}}));
}

TEST(OutputCannotBeCreated, OutputDirectoryIsAFile) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  write_file(scratch.path() / "reports", "a file\r\n");
  const ProcessResult run =
      run_matriline({"--output-dir", "reports", "pedigree.txt"}, scratch.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "matriline: cannot write \"reports/main_output.txt\": Not a directory\n");
  EXPECT_EQ(read_file(scratch.path() / "reports"), "a file\r\n");
}

TEST(OutputCannotBeCreated, ReadOnlyOutputDirectory) {
  if (running_as_root())
    GTEST_SKIP() << "running as root, which writes into a directory of mode 555 all the same";
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  fs::create_directory(scratch.path() / "reports");
  const std::map<std::string, std::string> earlier = earlier_reports(scratch.path() / "reports");
  fs::permissions(scratch.path() / "reports", fs::perms::owner_read | fs::perms::owner_exec);
  const ProcessResult run =
      run_matriline({"--output-dir", "reports", "pedigree.txt"}, scratch.path());
  fs::permissions(scratch.path() / "reports", fs::perms::owner_all);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "matriline: cannot write \"reports/main_output.txt\": Permission denied\n");
  EXPECT_EQ(directory_contents(scratch.path() / "reports"), earlier);
}

// A report name taken by a directory: the reports are written under
// temporary names until the run ends, so every earlier report keeps its
// bytes and no temporary file is left.
TEST(OutputCannotBeCreated, ReportNameTakenByADirectory) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  const fs::path reports = scratch.path() / "reports";
  fs::create_directory(reports);
  std::map<std::string, std::string> expected = earlier_reports(reports);
  fs::remove(reports / "Table1.txt");
  fs::create_directory(reports / "Table1.txt");
  const ProcessResult run =
      run_matriline({"--detail", "--output-dir", "reports", "pedigree.txt"}, scratch.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "matriline: cannot write \"reports/Table1.txt\": Is a directory\n");
  expected["Table1.txt"] = "<dir>";
  EXPECT_EQ(directory_contents(reports), expected);
}

// Each report in turn is a link to /dev/full, a device on which every write
// fails with ENOSPC: the run names that report and ends with status 1.
class FullDisk : public ::testing::TestWithParam<std::string> {};

TEST_P(FullDisk, NamesTheReportThatCouldNotBeWritten) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  const fs::path reports = scratch.path() / "reports";
  fs::create_directory(reports);
  fs::create_symlink("/dev/full", reports / GetParam());
  const ProcessResult run =
      run_matriline({"--detail", "--output-dir", "reports", "pedigree.txt"}, scratch.path());
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "matriline: cannot write \"reports/" + GetParam() + "\": No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, ::testing::ValuesIn(report_names),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

// The disk fills part-way through the pair records: the limit on file size
// makes the write that crosses it short and the next one fail with EFBIG.
// The run stops there, removes its temporary files, and the reports of the
// earlier run keep their bytes.
TEST(FullDisk, PartWayThroughTheReport) {
  std::string big;
  for (int i = 0; i < 400; ++i)
    big += "Unrelated," + std::to_string(1000 + i) + ",0,0,H" + std::to_string(i % 3) + "\r\n";
  const MemoryRun whole = run_in_memory(big);
  ASSERT_GT(whole.files.at("main_output.txt").size(), std::size_t{1} << 20)
      << "larger than the output buffer";

  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", big);
  const fs::path reports = scratch.path() / "reports";
  fs::create_directory(reports);
  ProcessLimits limits;
  limits.file_size = 65536;
  for (const bool earlier : {false, true}) {
    const std::map<std::string, std::string> before =
        earlier ? earlier_reports(reports) : std::map<std::string, std::string>{};
    const ProcessResult run =
        run_matriline({"--output-dir", "reports", "pedigree.txt"}, scratch.path(), limits);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "matriline: cannot write \"reports/main_output.txt\": File too large\n");
    EXPECT_EQ(directory_contents(reports), before);
  }
}

// ------------------------------------------------------------------ reservation faults

const char* const table_order[] = {
    "ID_table",         "father_table", "mother_table",  "haplotype_table", "conflict_count",
    "informative_node", "h_list",       "first_pedigre", "second_pedigre",  "misplaced"};

// Capacities in which the table at `failing` and every later one are too
// large to reserve: a later table that was tried would print its message too.
Capacities failing_from(std::size_t failing) {
  Capacities c;
  std::size_t* lengths[] = {
      &c.ID_table,         &c.father_table, &c.mother_table,  &c.haplotype_table, &c.conflict_count,
      &c.informative_node, &c.h_list,       &c.first_pedigre, &c.second_pedigre,  &c.misplaced};
  for (std::size_t i = failing; i < std::size(lengths); ++i) *lengths[i] = std::size_t{1} << 62;
  return c;
}

class ReservationFails : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReservationFails, PrintsThatTableOnlyAndLeavesTheReportsEmpty) {
  const std::size_t failing = GetParam();
  RunOptions options = test_support::with_detail(true);
  options.capacities = failing_from(failing);
  const MemoryRun run = run_in_memory(pedigree, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "error, not enough memory for " + std::string(table_order[failing]) + "\n");
  EXPECT_EQ(run.diagnostics, "");
  std::map<std::string, std::string> empty;
  for (const std::string& name : report_names) empty[name] = "";
  EXPECT_EQ(run.files, empty);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReservationFails,
                         ::testing::Range(std::size_t{0}, std::size(table_order)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return table_order[info.param];
                         });

// The same on disk: the reports were created before the reservation, so the
// earlier ones are emptied, as the fixed order of the start-up requires.
TEST(ReservationFails, OnDiskTheCreatedReportsAreEmpty) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  earlier_reports(scratch.path());
  RunOptions options;
  options.has_path = true;
  options.path = (scratch.path() / "pedigree.txt").string();
  options.output_dir = scratch.path().string();
  options.capacities = failing_from(6);
  std::string out, err;
  Console console{nullptr, &out};
  Diagnostics diagnostics{nullptr, &err};
  EXPECT_EQ(run(options, console, diagnostics), 1);
  EXPECT_EQ(out, "error, not enough memory for h_list\n");
  EXPECT_EQ(err, "");
  std::map<std::string, std::string> expected = {{"pedigree.txt", pedigree}};
  for (const char* name : {"main_output.txt", "misplaced_branches.txt", "Table1.txt", "Table2.txt"})
    expected[name] = "";
  for (const char* name : {"informative_list.txt", "conflicting_all.txt", "error_records.txt",
                           "explicit_matrix_of_conflicts.txt"})
    expected[name] = "earlier " + std::string(name) + "\r\n";
  EXPECT_EQ(directory_contents(scratch.path()), expected);
}

// A table that cannot be written in full once the reports are whole: the
// reports are put in place, the earlier table keeps its bytes, and no
// temporary file is left. With --pairs none every report is small, and the
// table of 2 000 verdicts alone crosses the limit on file size.
TEST(FullDisk, ATableAfterTheReportsLeavesTheEarlierTable) {
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "Unrelated," + std::to_string(1000 + i) + ",0,0,H" + std::to_string(i % 3) + "\r\n";
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", many);
  write_file(scratch.path() / "verdicts.tsv", "earlier verdicts\n");
  RunOptions options;
  options.pairs = PairListing::none;
  const MemoryRun whole = run_in_memory(many, options);
  ProcessLimits limits;
  limits.file_size = 16384;
  const ProcessResult run = run_matriline(
      {"--pairs", "none", "--verdicts", "verdicts.tsv", "pedigree.txt"}, scratch.path(), limits);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "matriline: cannot write \"verdicts.tsv\": File too large\n");
  std::map<std::string, std::string> expected = whole.files;
  expected.erase("pedigree");
  expected["pedigree.txt"] = many;
  expected["verdicts.tsv"] = "earlier verdicts\n";
  EXPECT_EQ(directory_contents(scratch.path()), expected);
}

// A run that stops early (here at a cycle on a sequenced line) leaves the
// reports as far as they got, but every table, the drawing, the page and the
// summary it did not finish stay as the earlier run left them.
TEST(EarlyEnd, LeavesTheEarlierTablesAndSummary) {
  ScratchDir scratch;
  const std::string cycle = "A,1,0,2,H1\r\nB,2,0,1,H2\r\n";
  write_file(scratch.path() / "pedigree.txt", cycle);
  for (const char* name : {"v.tsv", "b.tsv", "s.json", "g.dot"})
    write_file(scratch.path() / name, std::string("earlier ") + name + "\n");
  const ProcessResult run = run_matriline({"--verdicts", "v.tsv", "--breaks", "b.tsv", "--summary",
                                           "s.json", "--graph", "g.dot", "pedigree.txt"},
                                          scratch.path());
  EXPECT_EQ(run.exit_status, 1);
  const std::map<std::string, std::string> files = directory_contents(scratch.path());
  for (const char* name : {"v.tsv", "b.tsv", "s.json", "g.dot"})
    EXPECT_EQ(files.at(name), std::string("earlier ") + name + "\n") << name;
  EXPECT_EQ(files.at("Table1.txt"), "");
}

// A file system of 64 KiB (tmpfs, mounted in a mount namespace of the
// child's own, which goes with it) holding two reports of an earlier run.
// Returns what the run said on standard error, its status, and the files
// left there, each as "NAME=BYTES;"; skips when no such file system can be
// made here.
struct SmallDiskRun {
  std::string err;
  int status = -1;
  std::string files;
};
std::optional<SmallDiskRun> run_on_small_disk(const std::vector<std::string>& options,
                                              const std::string& pedigree_bytes) {
  if (::access("/usr/bin/unshare", X_OK) != 0) return std::nullopt;
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree_bytes);
  fs::create_directory(scratch.path() / "reports");
  std::string script =
      "mount -t tmpfs -o size=64k tmpfs reports 2>/dev/null || exit 77\n"
      "printf 'earlier\\r\\n' > reports/Table1.txt\n"
      "printf 'earlier\\r\\n' > reports/main_output.txt\n"
      "\"$0\" \"$@\"\n"
      "echo \"status=$?\"\n"
      "for f in $(ls -A reports); do printf '%s=' \"$f\"; cat \"reports/$f\"; printf ';'; done\n";
  std::vector<std::string> args = {"-m",           "sh",     "-c", script, MATRILINE_BINARY,
                                   "--output-dir", "reports"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("pedigree.txt");
  const ProcessResult run = test_support::run_process("/usr/bin/unshare", args, scratch.path());
  const std::size_t at = run.out.find("status=");
  if (!run.exited || run.exit_status != 0 || at == std::string::npos) return std::nullopt;
  const std::size_t end = run.out.find('\n', at);
  return SmallDiskRun{run.err, std::stoi(run.out.substr(at + 7, end - at - 7)),
                      run.out.substr(end + 1)};
}

// The listing does not fit: refused by the estimate against the file
// system's real free space, and the earlier reports stay.
TEST(SmallDisk, AListingThatDoesNotFitIsRefusedBeforeItIsWritten) {
  std::string unrelated;
  for (int i = 0; i < 200; ++i)
    unrelated += "U," + std::to_string(1000 + i) + ",0,0,H" + std::to_string(i % 3) + "\r\n";
  const std::optional<SmallDiskRun> run = run_on_small_disk({}, unrelated);
  if (!run) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->err,
            "matriline: the full pair listing (main_output.txt) would take about 577.9 kB, more "
            "than the 57.3 kB free in \"reports\"; --pairs none or --pairs conflicts gives the "
            "same verdicts without listing every pair; no report was written\n");
  EXPECT_EQ(run->files, "Table1.txt=earlier\r\n;main_output.txt=earlier\r\n;");
}

// A listing that the estimate does not cover (--pairs conflicts) fills the
// disk: the run names the report, and the earlier reports stay.
TEST(SmallDisk, ADiskThatFillsUpLeavesTheEarlierReports) {
  std::string clan = "Mother,1,0,0\r\n";
  // Two mothers of 120 daughters each: the listing fills the disk, and no
  // mother is so crowded as to be taken for a placeholder.
  clan += "Mother,2,0,0\r\n";
  for (int i = 0; i < 240; ++i)
    clan += "Daughter," + std::to_string(100 + i) + ",0," + std::to_string(1 + i / 120) + ",H" +
            std::to_string(i % 2) + "\r\n";
  const std::optional<SmallDiskRun> run = run_on_small_disk({"--pairs", "conflicts"}, clan);
  if (!run) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->err,
            "matriline: cannot write \"reports/main_output.txt\": No space left on device\n");
  EXPECT_EQ(run->files, "Table1.txt=earlier\r\n;main_output.txt=earlier\r\n;");
}

// ------------------------------------------------------------------ interrupts

// Whether `dir` holds a temporary file of a report.
bool holds_temporary_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".matriline-") != std::string::npos) return true;
  return false;
}

// Bytes waiting in the pipe whose read end is `fd`.
int waiting_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

const char* const interrupted_message =
    "matriline: interrupted; the reports of the earlier run are untouched\n";

// SIGINT while the pair records are written: main_output.txt is a pipe that
// nobody empties, so the run waits in its write once the pipe is full (the
// signal is sent from its first bytes on). The signal ends it with 130; the
// other reports of the earlier run keep their bytes and no temporary file is
// left.
TEST(Interrupted, WhileWritingThePairRecordsLeavesTheEarlierReports) {
  std::string big;
  for (int i = 0; i < 200; ++i)
    big += "Unrelated," + std::to_string(1000 + i) + ",0,0,H" + std::to_string(i % 3) + "\r\n";
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", big);
  const fs::path reports = scratch.path() / "reports";
  fs::create_directory(reports);
  std::map<std::string, std::string> before = earlier_reports(reports);
  fs::remove(reports / "main_output.txt");
  ASSERT_EQ(::mkfifo((reports / "main_output.txt").c_str(), 0600), 0);
  before["main_output.txt"] = "<not a file>";
  const int reader = ::open((reports / "main_output.txt").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const ProcessResult run = test_support::run_matriline_signalled(
      {"--detail", "--output-dir", "reports", "pedigree.txt"}, scratch.path(), SIGINT,
      [&] { return waiting_bytes(reader) > 0; });
  ::close(reader);
  EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.exit_status, 130);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, interrupted_message);
  EXPECT_EQ(directory_contents(reports), before);
}

// SIGTERM once every report is written, while the run waits to open the
// drawing (a pipe nobody reads): 143, and the reports of the earlier run
// are untouched, also those whose new bytes were complete.
TEST(Interrupted, AfterTheReportsLeavesTheEarlierOnes) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  const std::map<std::string, std::string> before = earlier_reports(scratch.path());
  ASSERT_EQ(::mkfifo((scratch.path() / "drawing.dot").c_str(), 0600), 0);
  const auto reports_written = [&] {
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".Table2.txt.matriline-") && fs::file_size(entry.path()) > 0)
        return true;
    }
    return false;
  };
  const ProcessResult run =
      test_support::run_matriline_signalled({"--detail", "--graph", "drawing.dot", "pedigree.txt"},
                                            scratch.path(), SIGTERM, reports_written);
  EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.exit_status, 143);
  EXPECT_EQ(run.err, interrupted_message);
  std::map<std::string, std::string> expected = before;
  expected["pedigree.txt"] = pedigree;
  expected["drawing.dot"] = "<not a file>";
  EXPECT_EQ(directory_contents(scratch.path()), expected);
  EXPECT_FALSE(holds_temporary_files(scratch.path()));
}

// Two runs at once in one directory do not share a temporary name, and
// each leaves the reports of a whole run.
TEST(TemporaryNames, TwoRunsInOneDirectory) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  const MemoryRun whole = run_in_memory(pedigree, test_support::with_detail(true));
  std::vector<std::thread> runs;
  std::vector<ProcessResult> results(4);
  for (ProcessResult& r : results)
    runs.emplace_back([&] { r = run_matriline({"--detail", "pedigree.txt"}, scratch.path()); });
  for (std::thread& t : runs) t.join();
  for (const ProcessResult& r : results) {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
  }
  std::map<std::string, std::string> expected = whole.files;
  expected.erase("pedigree");
  expected["pedigree.txt"] = pedigree;
  EXPECT_EQ(directory_contents(scratch.path()), expected);
}

// A report that is a link: the file it names gets the new bytes and keeps
// its permissions, and the link stays.
TEST(TemporaryNames, ALinkedReportKeepsItsLinkAndMode) {
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", pedigree);
  const fs::path kept = scratch.make_dir("kept");
  write_file(kept / "Table1.txt", "earlier\r\n");
  fs::permissions(kept / "Table1.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(kept / "Table1.txt", scratch.path() / "Table1.txt");
  const ProcessResult run = run_matriline({"pedigree.txt"}, scratch.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "Table1.txt"));
  EXPECT_EQ(read_file(kept / "Table1.txt"), run_in_memory(pedigree).files.at("Table1.txt"));
  EXPECT_EQ(fs::status(kept / "Table1.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(holds_temporary_files(kept));
}

// ------------------------------------------------------------------ the input among the reports

// The input file bears the name of a report: creating the reports must not
// empty it before it is read, nor may the run end with status 0 on an input
// it destroyed.
TEST(InputIsAReport, IsNotDestroyed) {
  ScratchDir scratch;
  write_file(scratch.path() / "main_output.txt", pedigree);
  const ProcessResult run = run_matriline({"main_output.txt"}, scratch.path());
  EXPECT_EQ(read_file(scratch.path() / "main_output.txt").substr(0, pedigree.size()), pedigree)
      << "the pedigree file was emptied by the creation of the reports";
  EXPECT_EQ(run.exit_status, 1)
      << "a run that cannot keep its input apart from its reports is no success";
  EXPECT_EQ(run.err,
            "matriline: cannot write \"main_output.txt\": it is the pedigree file being read; no "
            "report was written\n");
  EXPECT_EQ(run.out, "");
}

// ------------------------------------------------------------------ no memory

struct MemoryFault {
  const char* name;
  std::string (*make)();
  std::vector<std::string> options = {};
  // Standard error when the run ends early: what ran out, and what was left
  // unwritten.
  const char* message =
      "matriline: not enough memory for this pedigree; the run stops and its "
      "reports are incomplete\n";
};

const MemoryFault memory_faults[] = {
    // One record of 40 MB, more than the run may hold.
    {"record_larger_than_memory",
     [] { return std::string(std::size_t{40} << 20, 'x') + ",1,0,0,H1\r\n"; }},
    // 1000 sequenced records: enough pairs for the comparison to start worker
    // threads, whose stacks do not fit.
    {"no_room_for_threads",
     [] {
       std::string text;
       for (int i = 0; i < 1000; ++i)
         text += "U," + std::to_string(1 + i) + ",0,0,H" + std::to_string(i % 7) + "\r\n";
       return text;
     }},
    // A table of 80 MB, which the run reads whole before its reports.
    {"table_larger_than_memory",
     [] {
       std::string text = "id,mother\n";
       while (text.size() < (std::size_t{80} << 20)) text += "DE0912345678,DE0912345679\n";
       return text;
     },
     {"--format", "table"},
     "matriline: not enough memory to read \"pedigree.txt\"; no report was written\n"},
};

void PrintTo(const MemoryFault& f, std::ostream* os) {
  *os << f.name;
}

class MemoryRunsOut : public ::testing::TestWithParam<MemoryFault> {};

// With 64 MB of address space, a run must either finish or end with status 1
// and a message; it must not be ended by a signal with nothing said.
TEST_P(MemoryRunsOut, EndsWithAMessageNotASignal) {
  if (!address_space_limit_works)
    GTEST_SKIP() << "built with AddressSanitizer, which needs more address space";
  ScratchDir scratch;
  write_file(scratch.path() / "pedigree.txt", GetParam().make());
  ProcessLimits limits;
  limits.address_space = std::uint64_t{64} << 20;
  std::vector<std::string> args = GetParam().options;
  args.push_back("pedigree.txt");
  const ProcessResult run = run_matriline(args, scratch.path(), limits);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "; standard error:\n" << run.err;
  if (run.exit_status != 0) {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, GetParam().message);
    const fs::path summary = scratch.path() / "Table2.txt";
    if (fs::exists(summary)) {
      EXPECT_EQ(read_file(summary), "") << "no summary after a run that failed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, MemoryRunsOut, ::testing::ValuesIn(memory_faults),
                         [](const ::testing::TestParamInfo<MemoryFault>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace matriline
