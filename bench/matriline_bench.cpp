// matriline_bench: times the whole matriline program on generated pedigrees and compares it with a
// plain write of its output.
//
// For each case: generate the pedigree once (reused while its parameters stay
// the same), read it once so it sits in the page cache, then run the program
// several times, each into a fresh empty output directory, and interleave each
// run with the write floor: the same files, same sizes, written in 4 MiB
// blocks into another fresh directory and closed (no fsync; the program does
// not sync either). Wall time and floor are medians; memory is the highest
// ru_maxrss reported by wait4 for the program's process. One untimed run
// comes first, and each timed phase is prepared the same way (see settle()).
// With --baseline, a second build runs the same cases, run by run in
// alternating order with the first, so that both see the same machine.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arguments.hpp"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "matriline_bench: %s\n", msg.c_str());
  std::exit(2);
}

// ---------------------------------------------------------------- cases

enum class Target {
  RatioAndMemory,
  ReadRate,
  Clean,
  Ratio,
  SmallRatio,
  DeepRatio,
  National,
  TableRead,
  Lists,
  Tree,
  Relative
};

struct CaseDef {
  std::string name;                     // as printed and accepted by --cases
  std::string alias;                    // short form for --cases
  std::string slug;                     // file names in the scratch directory
  std::vector<std::string> args;        // make_pedigree options
  std::vector<std::string> quick_args;  // tiny version for --quick
  bool detail;
  Target target;
  std::vector<std::string> run_args = {};  // further matriline options
  bool table = false;  // run on the generated records written as a table with ear-tag IDs
  bool tree = false;   // the generator writes a haplogroup tree, given with --haplogroup-tree
  // The cases below share another case's pedigree and differ in how it is run.
  std::string run_slug = "";   // output directory and log names; empty: slug
  std::string reference = "";  // alias of the case whose wall this one's is set beside
  bool on_request = false;     // only with --cases: too slow for the default set
};

// Another run of `base`'s pedigree with more matriline options, its wall set beside the base's.
CaseDef variant(const CaseDef& base, std::string name, std::string alias, std::string run_slug,
                std::vector<std::string> more_args, Target target, bool on_request) {
  CaseDef c = base;
  c.name = std::move(name);
  c.run_slug = std::move(run_slug);
  c.reference = base.alias;
  c.alias = std::move(alias);
  c.run_args.insert(c.run_args.end(), more_args.begin(), more_args.end());
  c.target = target;
  c.on_request = on_request;
  return c;
}

// Matriline options of the table and answer variants; {out} stands for the run's output
// directory, so that the tables are counted and removed with the reports.
const std::vector<std::string> kTableArgs = {"--verdicts", "{out}/verdicts.tsv", "--breaks",
                                             "{out}/breaks.tsv"};
const std::vector<std::string> kAnswerArgs = {"--lineages", "{out}/lineages.tsv", "--plan",
                                              "{out}/plan.tsv"};

// The cases with the table and answer variants of the national herd books after their bases.
std::vector<CaseDef> with_variants(const std::vector<CaseDef>& bases) {
  std::vector<CaseDef> cases;
  for (const CaseDef& c : bases) {
    cases.push_back(c);
    if (c.alias == "national10m" || c.alias == "national") {
      const bool large = c.alias == "national";
      const std::string size = large ? "nat30M" : "nat10M";
      cases.push_back(variant(c, size + " tables", c.alias + "-tables", c.slug + "-tables",
                              kTableArgs, Target::Relative, large));
      cases.push_back(variant(c, size + " answers", c.alias + "-answers", c.slug + "-answers",
                              kAnswerArgs, Target::Relative, large));
    }
  }
  return cases;
}

const std::vector<CaseDef>& all_cases() {
  static const std::vector<CaseDef> cases = with_variants({
      {"1M/5k",
       "1m",
       "1M-5k",
       {"--units", "1000000", "--sequenced", "5000", "--founders", "5000", "--generations", "12",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "1"},
       {"--units", "20000", "--sequenced", "300", "--founders", "200", "--generations", "10",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "1"},
       false,
       Target::RatioAndMemory},
      {"10M/1k",
       "10m",
       "10M-1k",
       {"--units", "10000000", "--sequenced", "1000", "--founders", "50000", "--generations", "14",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "2"},
       {"--units", "200000", "--sequenced", "100", "--founders", "1000", "--generations", "12",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "2"},
       false,
       Target::ReadRate},
      {"chain100k/2k",
       "chain",
       "chain100k-2k",
       {"--chain", "100000", "--sequenced", "2000", "--swap-rate", "0.01", "--wrong-mother-rate",
        "0", "--seed", "3"},
       {"--chain", "3000", "--sequenced", "100", "--swap-rate", "0.01", "--wrong-mother-rate", "0",
        "--seed", "3"},
       false,
       Target::Clean},
      {"clan5k/10%",
       "clan",
       "clan5k-10pct",
       {"--units", "200000", "--sequenced", "5000", "--founders", "1", "--generations", "16",
        "--swap-rate", "0.1", "--wrong-mother-rate", "0.001", "--seed", "4"},
       {"--units", "5000", "--sequenced", "300", "--founders", "1", "--generations", "10",
        "--swap-rate", "0.1", "--wrong-mother-rate", "0.001", "--seed", "4"},
       true,
       Target::Ratio},
      // The largest input the first design took (30 000 units, 500
      // sequenced): a run this short is mostly start-up and set-up, which
      // must not cost more than writing the reports does.
      {"30k/500",
       "small",
       "30k-500",
       {"--units", "30000", "--sequenced", "500", "--founders", "150", "--generations", "10",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "5"},
       {"--units", "3000", "--sequenced", "100", "--founders", "15", "--generations", "8",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "5"},
       false,
       Target::SmallRatio},
      // Long pair records at the first design's size (30 000 units, 500 sequenced): every
      // sequenced record on a maternal line 50 or more generations deep, so that pairs meet
      // far up (weights up to about 120), and haplotypes written as the haplogroup and its
      // variants, up to 66 bytes; about 19 MB of reports, 150 bytes per pair.
      {"deep30k/500",
       "deep30k",
       "deep30k-500",
       {"--units", "30000", "--sequenced", "500", "--founders", "40", "--generations", "60",
        "--min-depth", "50", "--label-bytes", "66", "--swap-rate", "0.01", "--wrong-mother-rate",
        "0.002", "--seed", "8"},
       {"--units", "3000", "--sequenced", "100", "--founders", "10", "--generations", "30",
        "--min-depth", "25", "--label-bytes", "66", "--swap-rate", "0.01", "--wrong-mother-rate",
        "0.002", "--seed", "8"},
       false,
       Target::DeepRatio},
      // A national herd book: genotyping chips give millions of animals a
      // mitochondrial haplotype. Only the verdicts are listed (--pairs
      // none): 5 M sequenced records make 1.25 x 10^13 pairs. The 10 M
      // case is the same density, for the growth from 10 M to 30 M units.
      {"nat30M/5M",
       "national",
       "national30M-5M",
       {"--units", "30000000", "--sequenced", "5000000", "--founders", "3000", "--generations",
        "14", "--swap-rate", "0.02", "--wrong-mother-rate", "0.002", "--seed", "6"},
       {"--units", "300000", "--sequenced", "50000", "--founders", "30", "--generations", "10",
        "--swap-rate", "0.02", "--wrong-mother-rate", "0.002", "--seed", "6"},
       false,
       Target::National,
       {"--pairs", "none"}},
      // A national herd book made another way: the same size and founders over 28
      // generations instead of 14, so that lines are twice as deep and clans branch more;
      // its wall is set beside the one of nat30M/5M.
      {"natdeep30M/5M",
       "nationaldeep",
       "nationaldeep30M-5M",
       {"--units", "30000000", "--sequenced", "5000000", "--founders", "3000", "--generations",
        "28", "--swap-rate", "0.02", "--wrong-mother-rate", "0.002", "--seed", "11"},
       {"--units", "300000", "--sequenced", "50000", "--founders", "30", "--generations", "20",
        "--swap-rate", "0.02", "--wrong-mother-rate", "0.002", "--seed", "11"},
       false,
       Target::National,
       {"--pairs", "none"},
       false,
       false,
       "",
       "national"},
      // The records of 10M/1k as a herd-book export: a table with a header,
      // ';' separators and ear-tag IDs (DE09 and the number), read with
      // --format table; the same run as 10M/1k otherwise.
      {"10M/1k table",
       "table10m",
       "10M-1k",
       {"--units", "10000000", "--sequenced", "1000", "--founders", "50000", "--generations", "14",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "2"},
       {"--units", "200000", "--sequenced", "100", "--founders", "1000", "--generations", "12",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "2"},
       false,
       Target::TableRead,
       {"--format", "table"},
       true},
      // The same herd-book export, with each calf's sire drawn from the bulls of all earlier
      // generations (make_pedigree --scattered-sires) instead of its dam's mate: the sire
      // references are spread over the whole file.
      {"10M/1k scattered",
       "table10m-scattered",
       "10M-1k-scattered",
       {"--units", "10000000", "--sequenced", "1000", "--founders", "50000", "--generations", "14",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "2", "--scattered-sires"},
       {"--units", "200000", "--sequenced", "100", "--founders", "1000", "--generations", "12",
        "--swap-rate", "0.01", "--wrong-mother-rate", "0.002", "--seed", "2", "--scattered-sires"},
       false,
       Target::TableRead,
       {"--format", "table"},
       true},
      {"nat10M/1.7M",
       "national10m",
       "national10M-1.7M",
       {"--units", "10000000", "--sequenced", "1666667", "--founders", "1000", "--generations",
        "14", "--swap-rate", "0.02", "--wrong-mother-rate", "0.002", "--seed", "7"},
       {"--units", "100000", "--sequenced", "16667", "--founders", "10", "--generations", "10",
        "--swap-rate", "0.02", "--wrong-mother-rate", "0.002", "--seed", "7"},
       false,
       Target::National,
       {"--pairs", "none"}},
      // One clan of 70 000 sequenced records, each with a variant list of its own (its
      // line's six variants and one to three more), compared as variants: the comparison
      // model's counts must not grow with the square of a clan's distinct lists.
      {"lists70k",
       "lists",
       "lists70k",
       {"--units", "100000", "--sequenced", "70000", "--founders", "1", "--generations", "12",
        "--own-lists", "--swap-rate", "0", "--wrong-mother-rate", "0", "--seed", "9"},
       {"--units", "3000", "--sequenced", "1000", "--founders", "1", "--generations", "8",
        "--own-lists", "--swap-rate", "0", "--wrong-mother-rate", "0", "--seed", "9"},
       false,
       Target::Lists,
       {"--compare", "variants", "--pairs", "none"}},
      // One clan of 20 000 distinct variant lists on one background, compared with two
      // differences allowed: a ninth of the pairs are unresolved, too many for the clan's
      // candidate keys, so its lists are compared pair by pair.
      {"lists20k-d2",
       "lists20k-d2",
       "lists20k-d2",
       {"--units", "30000", "--sequenced", "20000", "--founders", "1", "--generations", "12",
        "--own-lists", "--seed", "5"},
       {"--units", "3000", "--sequenced", "1000", "--founders", "1", "--generations", "8",
        "--own-lists", "--seed", "5"},
       false,
       Target::Lists,
       {"--compare", "variants", "--max-differences", "2", "--pairs", "none"}},
      // 3 000 sequenced records labelled along a haplogroup tree that is one chain 3 000
      // deep (Q0, Q1 below it, ...), given with --haplogroup-tree: which label lies above
      // which must not cost a search along the chain.
      {"tree3k",
       "tree",
       "tree3k",
       {"--units", "30000", "--sequenced", "3000", "--founders", "1", "--generations", "10",
        "--chain-labels", "3000", "--swap-rate", "0", "--wrong-mother-rate", "0", "--seed", "10"},
       {"--units", "3000", "--sequenced", "300", "--founders", "1", "--generations", "8",
        "--chain-labels", "300", "--swap-rate", "0", "--wrong-mother-rate", "0", "--seed", "10"},
       false,
       Target::Tree,
       {"--compare", "haplogroup", "--pairs", "none"},
       false,
       true},
  });
  return cases;
}

constexpr double kMaxRatio = 1.5;
constexpr double kMaxSmallRatio = 2.0;
constexpr double kMaxDeepRatio = 2.5;
constexpr double kMaxPeakBytes = 200e6;
constexpr double kMinReadRate = 300e6;
constexpr double kMinTableReadRate = 500e6;
constexpr double kMaxTablePeakBytes = 1.5e9;
constexpr double kMaxNationalWall = 2.5;
constexpr double kMaxNationalPeakBytes = 2e9;
// 30 M units may take at most this many times as long as 10 M.
constexpr double kMaxNationalGrowth = 3.6;
constexpr double kMaxListsWall = 2;
constexpr double kMaxListsPeakBytes = 500e6;
constexpr double kMaxTreeWall = 0.5;
// The table and answer variants may take at most this many times their base case's wall.
constexpr double kMaxRelativeWall = 1.3;

std::string target_text(const CaseDef& c) {
  switch (c.target) {
    case Target::RatioAndMemory:
      return "wall/floor<=1.5, peak<200MB";
    case Target::ReadRate:
      return "read>=300MB/s";
    case Target::TableRead:
      return "read>=500MB/s, peak<=1.5GB";
    case Target::Clean:
      return "exit 0 (100k-deep line)";
    case Target::Ratio:
      return "wall/floor<=1.5";
    case Target::SmallRatio:
      return "wall/floor<=2.0";
    case Target::DeepRatio:
      return "wall/floor<=2.5";
    case Target::National:
      return "wall<=2.5s, peak<=2GB";
    case Target::Lists:
      return "wall<=2s, peak<=500MB";
    case Target::Tree:
      return "wall<=0.5s";
    case Target::Relative:
      return "wall<=1.3x " + c.reference;
  }
  return "";
}

// ---------------------------------------------------------------- options

struct Options {
  fs::path program, generator, scratch;
  fs::path baseline;  // empty: no second program
  int runs = 9;
  bool runs_given = false;
  bool quick = false;
  bool keep = false;
  int cores = 0;  // > 0: the program, the baseline and the floor run on CPUs 0 to cores-1
  std::optional<cpu_set_t>
      all_cpus;  // with cores: the CPUs the driver was given, for the generator
  std::vector<const CaseDef*> cases;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: matriline_bench [options]\n"
      "  --program PATH    matriline executable (default: ../matriline beside this program)\n"
      "  --baseline PATH   another matriline build, run on the same cases in alternation with\n"
      "                    --program; both are reported, with the ratio of their medians\n"
      "  --generator PATH  make_pedigree executable (default: beside this program)\n"
      "  --scratch DIR     inputs and output directories (default: bench-scratch beside this "
      "program)\n"
      "  --runs N          timed runs per case, median reported (default 9; 1 with --quick)\n"
      "  --cases a,b       cases by name or alias: 1M/5k (1m), 10M/1k (10m), chain100k/2k (chain), "
      "clan5k/10% (clan), 30k/500 (small),\n"
      "                    nat30M/5M (national), natdeep30M/5M (nationaldeep), 10M/1k table "
      "(table10m),\n"
      "                    10M/1k scattered (table10m-scattered), deep30k/500 (deep30k),\n"
      "                    lists70k (lists), tree3k (tree), nat10M/1.7M (national10m),\n"
      "                    nat10M tables (national10m-tables), nat10M answers "
      "(national10m-answers);\n"
      "                    only when named (or with --quick): nat30M tables (national-tables),\n"
      "                    nat30M answers (national-answers)\n"
      "  --quick           tiny versions of the cases, for a smoke run in seconds\n"
      "  --keep            keep each case's last output directory\n"
      "  --cores N         run the program, the baseline and the floor on CPUs 0 to N-1 only\n"
      "                    (sched_setaffinity); the generator keeps every CPU\n"
      "  --list            list the cases and their generator options\n",
      to);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string join(const std::vector<std::string>& v, const char* sep = " ") {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

fs::path self_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

Options parse_options(int argc, char** argv) {
  Options o;
  const fs::path here = self_dir();
  o.program = here.parent_path() / "matriline";
  o.generator = here / "make_pedigree";
  o.scratch = here / "bench-scratch";
  std::string case_list;
  bench::Arguments args(argc, argv);
  while (args.next()) {
    const std::string arg = args.name();
    auto value = [&]() -> std::string {
      std::optional<std::string> v = args.value();
      if (!v) die("missing value for " + arg);
      return *v;
    };
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--list") {
      for (const auto& c : all_cases())
        std::printf("%-13s (%s)%s%s%s\n  make_pedigree %s\n  --quick: make_pedigree %s\n",
                    c.name.c_str(), c.alias.c_str(), c.detail ? ", run with --detail" : "",
                    c.run_args.empty() ? "" : (", run with " + join(c.run_args)).c_str(),
                    c.on_request ? ", only when named in --cases" : "", join(c.args).c_str(),
                    join(c.quick_args).c_str());
      std::exit(0);
    } else if (arg == "--program")
      o.program = value();
    else if (arg == "--baseline")
      o.baseline = value();
    else if (arg == "--generator")
      o.generator = value();
    else if (arg == "--scratch")
      o.scratch = value();
    else if (arg == "--runs") {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 1000) die("--runs needs a count from 1 to 1000");
      o.runs = static_cast<int>(n);
      o.runs_given = true;
    } else if (arg == "--cases")
      case_list = value();
    else if (arg == "--quick")
      o.quick = true;
    else if (arg == "--keep")
      o.keep = true;
    else if (arg == "--cores") {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > CPU_SETSIZE) die("--cores needs a count of CPUs");
      o.cores = static_cast<int>(n);
    } else {
      usage(stderr);
      die("unknown option " + arg);
    }
  }
  if (o.quick && !o.runs_given) o.runs = 1;
  if (case_list.empty()) {
    // --quick takes every case: the tiny ones are quick enough.
    for (const auto& c : all_cases())
      if (o.quick || !c.on_request) o.cases.push_back(&c);
  } else {
    std::stringstream ss(case_list);
    std::string want;
    while (std::getline(ss, want, ',')) {
      const CaseDef* hit = nullptr;
      for (const auto& c : all_cases())
        if (lower(want) == lower(c.name) || lower(want) == c.alias) hit = &c;
      if (!hit) die("unknown case '" + want + "' (see --list)");
      if (std::find(o.cases.begin(), o.cases.end(), hit) == o.cases.end()) o.cases.push_back(hit);
    }
  }
  o.program = fs::absolute(o.program);
  if (!o.baseline.empty()) o.baseline = fs::absolute(o.baseline);
  o.generator = fs::absolute(o.generator);
  o.scratch = fs::absolute(o.scratch);
  return o;
}

// ---------------------------------------------------------------- processes

struct Outcome {
  int exit_code = -1;  // valid when signal == 0
  int signal = 0;
  double seconds = 0;
  std::uint64_t max_rss = 0;  // bytes
  bool ok() const { return signal == 0 && exit_code == 0; }
  std::string failure() const {
    return signal ? "signal " + std::to_string(signal) : "exit " + std::to_string(exit_code);
  }
};

// fork/exec and wait4, so that the rusage is the program's own. Linux keeps
// the larger of the program's peak and the forked copy of this driver (a few
// MB), so only values of a few MB are the driver's. With `log` set, the
// program's stdout and stderr go there; otherwise they are inherited. With `cpus` set, the
// child runs on those CPUs instead of the driver's.
Outcome spawn(const std::vector<std::string>& argv, const fs::path* log,
              const cpu_set_t* cpus = nullptr) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const std::string log_path = log ? log->string() : std::string();

  std::fflush(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (cpus) sched_setaffinity(0, sizeof *cpus, cpus);
    if (log) {
      const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
    }
    execv(cargv[0], cargv.data());
    const std::string msg =
        std::string("cannot run ") + cargv[0] + ": " + std::strerror(errno) + "\n";
    if (write(2, msg.data(), msg.size()) < 0) {
    }
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  while (wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) die(std::string("wait4: ") + std::strerror(errno));
  const auto t1 = std::chrono::steady_clock::now();

  Outcome out;
  out.seconds = std::chrono::duration<double>(t1 - t0).count();
  out.max_rss = static_cast<std::uint64_t>(ru.ru_maxrss) * 1024;  // Linux reports KiB
  if (WIFSIGNALED(status))
    out.signal = WTERMSIG(status);
  else
    out.exit_code = WEXITSTATUS(status);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string tail(const fs::path& p, int lines) {
  const std::string s = slurp(p);
  std::size_t pos = s.size();
  for (int n = 0; n <= lines && pos > 0;) {
    --pos;
    if (s[pos] == '\n') ++n;
    if (n > lines) {
      ++pos;
      break;
    }
  }
  return s.substr(pos);
}

// ---------------------------------------------------------------- inputs

struct InputStats {
  std::uint64_t bytes = 0, records = 0, sequenced = 0;
};

// Counts records (CR ends one, LF is ignored) and those with a haplotype
// (five fields or more: a variant list holds commas of its own). Reading it
// through also leaves the file in the page cache.
InputStats scan(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY);
  if (fd < 0) die("cannot read " + p.string() + ": " + std::strerror(errno));
  std::vector<char> buf(std::size_t{4} << 20);
  InputStats st;
  int commas = 0;
  bool open_record = false;
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      die("cannot read " + p.string() + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    st.bytes += static_cast<std::uint64_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[static_cast<std::size_t>(i)];
      if (c == ',') ++commas;
      if (c == '\r') {
        ++st.records;
        st.sequenced += commas >= 4;
        commas = 0;
        open_record = false;
      } else if (c != '\n') {
        open_record = true;
      }
    }
  }
  if (open_record) {
    ++st.records;
    st.sequenced += commas >= 4;
  }
  close(fd);
  return st;
}

// The haplogroup tree of a case that has one, beside its pedigree.
fs::path tree_file(const Options& o, const CaseDef& c) {
  return o.scratch / ((o.quick ? "quick-" : "") + c.slug + ".tree.tsv");
}

// The pedigree for a case, generated only when no file with the same
// generator version and options exists yet.
fs::path ensure_input(const Options& o, const CaseDef& c) {
  const std::string slug = (o.quick ? "quick-" : "") + c.slug;
  const fs::path file = o.scratch / (slug + ".txt");
  const fs::path params = o.scratch / (slug + ".params");
  const fs::path version_log = o.scratch / ".generator-version";
  if (!spawn({o.generator.string(), "--version"}, &version_log).ok())
    die("cannot run " + o.generator.string());
  const std::vector<std::string>& args = o.quick ? c.quick_args : c.args;
  const std::string key = slurp(version_log) + join(args) + "\n";
  std::error_code ec;
  const fs::path tree = tree_file(o, c);
  if (fs::exists(file, ec) && fs::exists(params, ec) && slurp(params) == key &&
      (!c.tree || fs::exists(tree, ec))) {
    std::fprintf(stderr, "%s: reusing %s\n", c.name.c_str(), file.c_str());
    return file;
  }
  std::fprintf(stderr, "%s: generating %s\n", c.name.c_str(), file.c_str());
  fs::remove(params, ec);
  const fs::path tmp = o.scratch / (slug + ".txt.partial");
  std::vector<std::string> argv = {o.generator.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--out", tmp.string()});
  if (c.tree) argv.insert(argv.end(), {"--tree", tree.string()});
  const Outcome g = spawn(argv, nullptr, o.all_cpus ? &*o.all_cpus : nullptr);
  if (!g.ok()) die("make_pedigree failed (" + g.failure() + ") for " + c.name);
  fs::rename(tmp, file);
  std::ofstream(params, std::ios::binary) << key;
  return file;
}

// The records of a native file written as a herd-book table: a header,
// ';' separators, LF line ends, IDs "DE09" and the number, an empty field
// for no parent and no haplotype. Made again whenever the native file is
// newer.
fs::path ensure_table(const fs::path& native) {
  fs::path table = native;
  table.replace_extension(".table.csv");
  std::error_code ec;
  if (fs::exists(table, ec) && fs::last_write_time(table, ec) >= fs::last_write_time(native, ec))
    return table;
  std::ifstream in(native, std::ios::binary);
  const fs::path tmp = table.string() + ".partial";
  std::ofstream out(tmp, std::ios::binary);
  out << "animal_id;name;dam;sire;mtdna\n";
  std::string line;
  auto tag = [](std::string_view id) {
    return id == "0" ? std::string() : "DE09" + std::string(id);
  };
  while (std::getline(in, line, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view f[5];
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) {
      const std::size_t comma = line.find(',', at);
      f[k] = std::string_view(line).substr(at, comma == std::string::npos ? comma : comma - at);
      at = comma == std::string::npos ? line.size() : comma + 1;
    }
    if (at < line.size()) f[4] = std::string_view(line).substr(at);
    out << tag(f[1]) << ';' << f[0] << ';' << tag(f[3]) << ';' << tag(f[2]) << ';' << f[4] << '\n';
  }
  out.close();
  if (!out) die("cannot write " + tmp.string());
  fs::rename(tmp, table);
  return table;
}

// ---------------------------------------------------------------- outputs and floor

struct OutFile {
  fs::path rel;
  std::uint64_t size;
};

std::vector<OutFile> list_outputs(const fs::path& dir) {
  std::vector<OutFile> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back({fs::relative(e.path(), dir), e.file_size()});
  std::sort(files.begin(), files.end(),
            [](const OutFile& a, const OutFile& b) { return a.rel < b.rel; });
  return files;
}

std::uint64_t total_size(const std::vector<OutFile>& files) {
  std::uint64_t t = 0;
  for (const auto& f : files) t += f.size;
  return t;
}

std::uint64_t count_lines(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<char> buf(std::size_t{4} << 20);
  std::uint64_t lines = 0;
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0)
    lines += static_cast<std::uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
  close(fd);
  return lines;
}

void fresh_dir(const fs::path& d) {
  fs::remove_all(d);
  fs::create_directories(d);
}

// Writes the same files with the same sizes in 4 MiB blocks: what writing the
// report costs with nothing else to do.
double write_floor(const fs::path& dir, const std::vector<OutFile>& files) {
  static const std::vector<char> block = [] {
    std::vector<char> b(std::size_t{4} << 20);
    const char line[] =
        "1234567,7654321,H1a2,H1a2,0,12,13,ok...\n";  // 40 bytes, like a report line
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = line[i % 40];
    return b;
  }();
  for (const auto& f : files)
    if (f.rel.has_parent_path()) fs::create_directories(dir / f.rel.parent_path());
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& f : files) {
    const fs::path p = dir / f.rel;
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("cannot write " + p.string() + ": " + std::strerror(errno));
    for (std::uint64_t left = f.size; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      const ssize_t w = write(fd, block.data(), n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) die("cannot write " + p.string() + ": " + std::strerror(errno));
      left -= static_cast<std::uint64_t>(w);
    }
    if (close(fd) != 0) die("cannot write " + p.string() + ": " + std::strerror(errno));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Untimed, before every timed phase. On a virtual machine the host may take
// back memory that the guest has freed, and the first write into such pages
// costs several times a normal one; which phase paid for that would be luck.
// So first write and delete a file as large as the phase's needs (its pages
// are then backed again and first in line for reuse), then sync, so that no
// writeback of earlier phases lands inside the timed one.
void settle(const fs::path& scratch, std::uint64_t bytes) {
  const fs::path warm = scratch / ".settle";
  write_floor(scratch, {{warm.filename(), bytes}});
  fs::remove(warm);
  sync();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// ---------------------------------------------------------------- one case

struct Result {
  const CaseDef* def = nullptr;
  InputStats input;
  std::uint64_t pairs = 0;
  bool ran = false;
  std::string failure;
  double wall = 0, floor = 0;
  std::uint64_t out_bytes = 0, peak = 0;
  std::vector<std::string> notes;
  std::optional<double> reference_wall;  // the median wall of the case named by def->reference

  double ratio() const { return floor > 0 ? wall / floor : 0; }
  double read_rate() const { return wall > 0 ? static_cast<double>(input.bytes) / wall : 0; }
  bool pass() const {
    if (!ran) return false;
    switch (def->target) {
      case Target::RatioAndMemory:
        return ratio() <= kMaxRatio && static_cast<double>(peak) < kMaxPeakBytes;
      case Target::ReadRate:
        return read_rate() >= kMinReadRate;
      case Target::TableRead:
        return read_rate() >= kMinTableReadRate && static_cast<double>(peak) <= kMaxTablePeakBytes;
      case Target::Clean:
        return true;
      case Target::Ratio:
        return ratio() <= kMaxRatio;
      case Target::SmallRatio:
        return ratio() <= kMaxSmallRatio;
      case Target::DeepRatio:
        return ratio() <= kMaxDeepRatio;
      case Target::National:
        return wall <= kMaxNationalWall && static_cast<double>(peak) <= kMaxNationalPeakBytes;
      case Target::Lists:
        return wall <= kMaxListsWall && static_cast<double>(peak) <= kMaxListsPeakBytes;
      case Target::Tree:
        return wall <= kMaxTreeWall;
      case Target::Relative:
        return reference_wall && wall <= kMaxRelativeWall * *reference_wall;
    }
    return false;
  }
};

// One program's runs within a case.
struct Contender {
  std::string label;  // in progress lines and notes: the case name, tagged for the baseline
  std::vector<std::string> argv;
  fs::path out_dir, floor_dir, log;
  Result r;
  std::vector<OutFile> files;
  std::vector<double> walls, floors;
  bool stopped = false;  // a run failed: no more runs
};

void report_failure(Contender& k, const Outcome& p, const std::string& which) {
  k.r.failure = p.failure();
  k.stopped = true;
  std::fprintf(stderr, "%s: %s failed (%s): %s\n%s", k.label.c_str(), which.c_str(),
               k.r.failure.c_str(), join(k.argv).c_str(), tail(k.log, 20).c_str());
}

// The untimed first run: it warms the caches and tells how much the program
// writes and how much memory it takes.
void warm_up(Contender& k) {
  Result& r = k.r;
  fresh_dir(k.out_dir);
  const Outcome p = spawn(k.argv, &k.log);
  if (!p.ok()) return report_failure(k, p, "warm-up run");
  k.files = list_outputs(k.out_dir);
  r.peak = std::max(r.peak, p.max_rss);
  r.out_bytes = total_size(k.files);
  const std::uint64_t lines = count_lines(k.out_dir / "main_output.txt");
  const bool all_pairs = k.r.def->run_args.empty();
  if (all_pairs && lines < r.pairs)
    r.notes.push_back(k.label + ": main_output.txt has " + std::to_string(lines) + " lines for " +
                      std::to_string(r.pairs) + " pairs");
  fs::remove_all(k.out_dir);
  std::fprintf(stderr, "%s: warm-up run %.3f s\n", k.label.c_str(), p.seconds);
}

void timed_run(const Options& o, Contender& k, int run) {
  Result& r = k.r;
  fresh_dir(k.out_dir);
  settle(o.scratch, r.out_bytes + r.peak);
  const Outcome p = spawn(k.argv, &k.log);
  if (!p.ok()) return report_failure(k, p, "run " + std::to_string(run));
  k.files = list_outputs(k.out_dir);
  const std::uint64_t bytes = total_size(k.files);
  r.peak = std::max(r.peak, p.max_rss);
  if (bytes != r.out_bytes)
    r.notes.push_back(k.label + ": output size differs between runs (" +
                      std::to_string(r.out_bytes) + " vs " + std::to_string(bytes) + " bytes)");
  k.walls.push_back(p.seconds);
  if (!o.keep || run < o.runs) fs::remove_all(k.out_dir);

  fresh_dir(k.floor_dir);
  settle(o.scratch, r.out_bytes);
  k.floors.push_back(write_floor(k.floor_dir, k.files));
  fs::remove_all(k.floor_dir);
  std::fprintf(stderr, "%s: run %d/%d  %.3f s  (floor %.3f s)\n", k.label.c_str(), run, o.runs,
               p.seconds, k.floors.back());
}

struct CaseResult {
  Result result;                   // the program
  std::optional<Result> baseline;  // with --baseline
};

CaseResult run_case(const Options& o, const CaseDef& c) {
  const fs::path native = ensure_input(o, c);
  const fs::path input = c.table ? ensure_table(native) : native;
  Result common;
  common.def = &c;
  // The records are counted in the native file; a table is read through
  // too, which leaves it in the page cache.
  common.input = scan(native);
  if (c.table) common.input.bytes = scan(input).bytes;
  common.pairs =
      common.input.sequenced * (common.input.sequenced - (common.input.sequenced > 0)) / 2;

  const std::string slug = (o.quick ? "quick-" : "") + (c.run_slug.empty() ? c.slug : c.run_slug);
  std::vector<Contender> contenders;
  auto add = [&](const fs::path& program, const std::string& tag) {
    Contender k;
    k.label = tag.empty() ? c.name : c.name + " [" + tag + "]";
    k.out_dir = o.scratch / ("out-" + (tag.empty() ? "" : tag + "-") + slug);
    k.floor_dir = o.scratch / ("floor-" + slug);
    k.log = o.scratch / (slug + (tag.empty() ? "" : "." + tag) + ".log");
    k.argv = {program.string()};
    if (c.detail) k.argv.push_back("--detail");
    for (std::string arg : c.run_args) {
      if (const auto at = arg.find("{out}"); at != std::string::npos)
        arg.replace(at, 5, k.out_dir.string());
      k.argv.push_back(std::move(arg));
    }
    if (c.tree) k.argv.insert(k.argv.end(), {"--haplogroup-tree", tree_file(o, c).string()});
    k.argv.insert(k.argv.end(), {"--output-dir", k.out_dir.string(), input.string()});
    k.r = common;
    contenders.push_back(std::move(k));
  };
  add(o.program, "");
  if (!o.baseline.empty()) add(o.baseline, "baseline");

  for (Contender& k : contenders) warm_up(k);
  // Run by run, the programs take turns at going first, so that neither
  // always follows the other's writeback or page-cache state.
  for (int run = 1; run <= o.runs; ++run)
    for (std::size_t n = 0; n < contenders.size(); ++n) {
      Contender& k = contenders[run % 2 == 1 ? n : contenders.size() - 1 - n];
      if (!k.stopped) timed_run(o, k, run);
    }

  for (Contender& k : contenders) {
    if (k.stopped) continue;
    k.r.ran = true;
    k.r.wall = median(k.walls);
    k.r.floor = median(k.floors);
  }
  CaseResult result{contenders[0].r, std::nullopt};
  if (contenders.size() > 1) {
    result.baseline = contenders[1].r;
    if (result.result.ran && result.baseline->ran &&
        result.result.out_bytes != result.baseline->out_bytes)
      result.result.notes.push_back(c.name + ": the baseline writes " +
                                    std::to_string(result.baseline->out_bytes) + " bytes, " +
                                    "this program " + std::to_string(result.result.out_bytes));
  }
  return result;
}

// --cores N: the driver moves itself to CPUs 0 to N-1, so that the program and the baseline
// (its children) and the floor (written by the driver) share those N CPUs, as on a smaller
// machine. Returns the CPUs it had before, on which the generator still runs.
cpu_set_t restrict_cpus(int cores) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0)
    die(std::string("sched_getaffinity: ") + std::strerror(errno));
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0; cpu < cores; ++cpu) {
    if (!CPU_ISSET(cpu, &all))
      die("--cores " + std::to_string(cores) + ": CPU " + std::to_string(cpu) +
          " is not among the " + std::to_string(CPU_COUNT(&all)) + " this driver may use");
    CPU_SET(cpu, &some);
  }
  if (sched_setaffinity(0, sizeof some, &some) != 0)
    die(std::string("sched_setaffinity: ") + std::strerror(errno));
  return all;
}

// ---------------------------------------------------------------- report

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

std::string mb(double bytes) {
  return fmt("%.1f MB", bytes / 1e6);
}
std::string count(double n) {
  if (n >= 1e6) return fmt("%.2f M", n / 1e6);
  if (n >= 1e3) return fmt("%.1f k", n / 1e3);
  return fmt("%.0f", n);
}

const char* const row = "%-18s %9s %9s %8s %9s %10s %9s %9s %9s %9s %6s  %-27s %s\n";

void print_row(const std::string& label, const Result& r) {
  const std::string target = target_text(*r.def);
  if (!r.ran) {
    std::printf(row, label.c_str(), mb(static_cast<double>(r.input.bytes)).c_str(), "-",
                count(static_cast<double>(r.pairs)).c_str(), "-", "-", "-", "-", "-", "-", "-",
                target.c_str(), ("MISS (" + r.failure + ")").c_str());
    return;
  }
  std::printf(row, label.c_str(), mb(static_cast<double>(r.input.bytes)).c_str(),
              fmt("%.0f MB/s", r.read_rate() / 1e6).c_str(),
              count(static_cast<double>(r.pairs)).c_str(), fmt("%.3f s", r.wall).c_str(),
              (count(static_cast<double>(r.pairs) / r.wall) + "/s").c_str(),
              mb(static_cast<double>(r.out_bytes)).c_str(),
              fmt("%.0f MB/s", static_cast<double>(r.out_bytes) / r.wall / 1e6).c_str(),
              mb(static_cast<double>(r.peak)).c_str(), fmt("%.3f s", r.floor).c_str(),
              fmt("%.2f", r.ratio()).c_str(), target.c_str(),
              r.def->target == Target::Relative && !r.reference_wall ? "-"
              : r.pass()                                             ? "PASS"
                                                                     : "MISS");
}

// Below the two rows of a case: this program's median wall and peak memory
// over the baseline's.
void print_comparison(const Result& r, const Result& baseline) {
  if (!r.ran || !baseline.ran) {
    std::printf("%-18s no comparison: %s failed\n", "  vs baseline",
                r.ran ? "the baseline" : "this program");
    return;
  }
  // In milliseconds below a second: the small cases' walls differ in the fourth decimal.
  auto wall = [](double seconds) {
    return seconds < 1 ? fmt("%.2f ms", seconds * 1e3) : fmt("%.3f s", seconds);
  };
  std::printf("%-18s wall %.2fx (%s / %s), peak RSS %.2fx (%s / %s)\n", "  vs baseline",
              r.wall / baseline.wall, wall(r.wall).c_str(), wall(baseline.wall).c_str(),
              static_cast<double>(r.peak) / static_cast<double>(baseline.peak),
              mb(static_cast<double>(r.peak)).c_str(),
              mb(static_cast<double>(baseline.peak)).c_str());
}

// Gives each case run beside another the median wall of that case, the program's to the
// program's row and the baseline's to the baseline's, when it ran.
void link_references(std::vector<CaseResult>& results) {
  for (CaseResult& c : results) {
    if (c.result.def->reference.empty()) continue;
    for (const CaseResult& b : results) {
      if (b.result.def->alias != c.result.def->reference) continue;
      if (b.result.ran) c.result.reference_wall = b.result.wall;
      if (c.baseline && b.baseline && b.baseline->ran)
        c.baseline->reference_wall = b.baseline->wall;
    }
  }
}

void print_table(const Options& o, const std::vector<CaseResult>& results) {
  const std::string cores =
      o.cores > 0 ? std::to_string(o.cores) + " cores (--cores " + std::to_string(o.cores) +
                        ": program, baseline and floor on CPUs 0-" + std::to_string(o.cores - 1) +
                        " by sched_setaffinity; std::thread::hardware_concurrency " +
                        std::to_string(std::thread::hardware_concurrency()) + ")"
                  : std::to_string(std::thread::hardware_concurrency()) +
                        " cores (std::thread::hardware_concurrency)";
  std::printf("\nmatriline benchmark%s: %s, %d run%s per case (median)\n",
              o.quick ? " (--quick: tiny sizes, targets not meaningful)" : "", cores.c_str(),
              o.runs, o.runs == 1 ? "" : "s");
  if (o.baseline.empty())
    std::printf("program %s\nscratch %s\n\n", o.program.c_str(), o.scratch.c_str());
  else
    std::printf("program %s\nbaseline %s (run in turns with the program)\nscratch %s\n\n",
                o.program.c_str(), o.baseline.c_str(), o.scratch.c_str());
  std::printf(row, "case", "input", "read/s", "pairs", "wall", "pairs/s", "output", "output/s",
              "peak RSS", "floor", "ratio", "target", "result");
  for (const auto& c : results) {
    print_row(c.result.def->name, c.result);
    if (!c.baseline) continue;
    print_row("  baseline", *c.baseline);
    print_comparison(c.result, *c.baseline);
  }
  // Every row's result and how it is tagged: the program's, then the baseline's.
  std::vector<std::pair<const Result*, const char*>> rows;
  for (const auto& c : results) {
    rows.emplace_back(&c.result, "");
    if (c.baseline) rows.emplace_back(&*c.baseline, " [baseline]");
  }
  for (const auto& [r, tag] : rows)
    if (r->def->target == Target::ReadRate && r->ran)
      std::printf(
          "\n%s%s input: %s in %s records, read at %.0f MB/s (input bytes / median wall time; "
          "target "
          ">= %.0f MB/s)\n",
          r->def->name.c_str(), tag, mb(static_cast<double>(r->input.bytes)).c_str(),
          count(static_cast<double>(r->input.records)).c_str(), r->read_rate() / 1e6,
          kMinReadRate / 1e6);
  // The long pair records: what writing them costs beyond the bytes themselves.
  for (const auto& [r, tag] : rows)
    if (r->def->alias == "deep30k" && r->ran)
      std::printf(
          "\n%s%s: %s of reports (%.0f bytes a pair) in %.3f s, %.2fx the write floor of %.3f s "
          "(target <= %.1fx): %s\n",
          r->def->name.c_str(), tag, mb(static_cast<double>(r->out_bytes)).c_str(),
          r->pairs > 0 ? static_cast<double>(r->out_bytes) / static_cast<double>(r->pairs) : 0.0,
          r->wall, r->ratio(), r->floor, kMaxDeepRatio, r->pass() ? "PASS" : "MISS");
  // The national cases at 10 M and 30 M units: how the time grows.
  for (const char* tag : {"", " [baseline]"}) {
    const Result* small = nullptr;
    const Result* large = nullptr;
    for (const auto& [r, row_tag] : rows) {
      if (std::string(row_tag) != tag || !r->ran) continue;
      if (r->def->alias == "national10m") small = r;
      if (r->def->alias == "national") large = r;
    }
    if (small != nullptr && large != nullptr)
      std::printf("\nnational%s: 30 M units take %.2fx the time of 10 M (target <= %.1fx): %s\n",
                  tag, large->wall / small->wall, kMaxNationalGrowth,
                  large->wall <= kMaxNationalGrowth * small->wall ? "PASS" : "MISS");
  }
  // The cases run beside another: the table and answer variants with their target, the
  // deeper national herd book beside the plain one.
  for (const auto& [r, tag] : rows) {
    if (r->def->reference.empty() || !r->ran) continue;
    const CaseDef* base = nullptr;
    for (const auto& c : all_cases())
      if (c.alias == r->def->reference) base = &c;
    if (!r->reference_wall) {
      std::printf("\n%s%s: no comparison (run %s too)\n", r->def->name.c_str(), tag,
                  r->def->reference.c_str());
      continue;
    }
    const double times = r->wall / *r->reference_wall;
    if (r->def->target == Target::Relative)
      std::printf("\n%s%s: %.2fx the wall of %s (%.3f s / %.3f s; target <= %.1fx): %s\n",
                  r->def->name.c_str(), tag, times, base->name.c_str(), r->wall, *r->reference_wall,
                  kMaxRelativeWall, r->pass() ? "PASS" : "MISS");
    else
      std::printf("\n%s%s: %.3f s, peak RSS %s, %.2fx the wall of %s (%.3f s; target %s): %s\n",
                  r->def->name.c_str(), tag, r->wall, mb(static_cast<double>(r->peak)).c_str(),
                  times, base->name.c_str(), *r->reference_wall, target_text(*r->def).c_str(),
                  r->pass() ? "PASS" : "MISS");
  }
  bool first = true;
  for (const auto& [r, tag] : rows)
    for (const auto& n : r->notes) {
      if (first) std::printf("\nnotes:\n");
      first = false;
      std::printf("  %s\n", n.c_str());
    }
  std::printf(
      "\nfloor: the same output files and sizes written in 4 MiB blocks and closed (no fsync) in "
      "the same scratch "
      "directory; ratio = wall / floor\n");
  if (!o.baseline.empty())
    std::printf(
        "vs baseline: this program's median wall and peak RSS over the baseline's (below 1: "
        "faster, smaller)\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  if (o.cores > 0) o.all_cpus = restrict_cpus(o.cores);
  if (access(o.program.c_str(), X_OK) != 0)
    die("no executable matriline at " + o.program.string() + " (build it, or pass --program PATH)");
  if (access(o.generator.c_str(), X_OK) != 0)
    die("no executable make_pedigree at " + o.generator.string() + " (pass --generator PATH)");
  if (!o.baseline.empty() && access(o.baseline.c_str(), X_OK) != 0)
    die("no executable matriline at " + o.baseline.string() + " (--baseline PATH)");
  fs::create_directories(o.scratch);

  std::vector<CaseResult> results;
  for (const CaseDef* c : o.cases) results.push_back(run_case(o, *c));
  link_references(results);
  print_table(o, results);

  for (const auto& c : results)
    if (!c.result.ran || (c.baseline && !c.baseline->ran)) return 1;
  return 0;
}
