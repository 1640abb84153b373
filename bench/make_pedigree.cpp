// make_pedigree: writes synthetic pedigree files (CR LF records) with planted haplotype errors for
// benchmarks and tests.
//
// The population is built generation by generation. Everybody except the
// maternal founders and the in-married men has a mother from the previous
// generation, so mother links always point one generation back and can never
// form a cycle (a planted wrong mother is of that generation too).
// Haplotypes follow the true maternal line; errors are planted afterwards as
// sample swaps (another line's haplotype) and wrong recorded mothers (an
// unrelated woman of the mother's generation). Everything is drawn from
// std::mt19937_64 through the small helpers below, so a seed gives the same
// bytes with every standard library.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "arguments.hpp"

namespace {

constexpr const char* kVersion = "make_pedigree 1";

// Uniform draws built directly on the engine's output: std distributions may
// return different numbers on different standard libraries, and so would the files.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : eng_(seed) {}

  std::uint64_t next() { return eng_(); }

  // Uniform in [0, n), n > 0, without bias: Lemire's multiply-and-reject,
  // which avoids a division on almost every call.
  std::uint64_t below(std::uint64_t n) {
    std::uint64_t hi, lo;
    mul(eng_(), n, hi, lo);
    if (lo < n) {
      const std::uint64_t threshold = (0 - n) % n;
      while (lo < threshold) mul(eng_(), n, hi, lo);
    }
    return hi;
  }

  double unit() { return static_cast<double>(eng_() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }

 private:
  // Full 64x64 -> 128-bit product from 32-bit halves.
  static void mul(std::uint64_t a, std::uint64_t b, std::uint64_t& hi, std::uint64_t& lo) {
    const std::uint64_t a0 = a & 0xFFFFFFFFU, a1 = a >> 32, b0 = b & 0xFFFFFFFFU, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFU) + (p10 & 0xFFFFFFFFU);
    hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    lo = a * b;
  }

  std::mt19937_64 eng_;
};

// Knuth's selection sampling: visits candidates in order and keeps exactly
// `want` of `total`, each subset equally likely.
class Selector {
 public:
  Selector(std::uint64_t want, std::uint64_t total) : want_(want), left_(total) {}
  bool take(Rng& rng) {
    if (want_ == 0) {
      --left_;
      return false;
    }
    const bool yes = rng.below(left_) < want_;
    --left_;
    if (yes) --want_;
    return yes;
  }

 private:
  std::uint64_t want_;
  std::uint64_t left_;
};

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "make_pedigree: %s\n", msg.c_str());
  std::exit(2);
}

// ---------------------------------------------------------------- options

struct Options {
  std::int64_t units = -1;  // -1: derived from the mode
  std::int64_t sequenced = 1000;
  std::int64_t founders = -1;  // -1: units / 200
  std::int64_t generations = 12;
  std::int64_t chain = 0;  // > 0: one maternal line of this many generations
  std::uint64_t seed = 1;
  double swap_rate = 0.01;
  double wrong_mother_rate = 0.002;
  std::int64_t min_depth = 0;    // > 0: sequenced only on maternal lines this many generations deep
  std::int64_t label_bytes = 0;  // > 0: haplotype labels grown with variants to about this length
  bool own_lists = false;        // each sequenced record its own variant list
  std::int64_t chain_labels = 0;  // > 0: labels of a haplogroup chain this deep
  std::string tree;               // with chain_labels: the chain's table
  bool scattered_sires = false;   // fathers drawn from the men of all earlier generations
  std::string out;
  std::string truth;
  bool quiet = false;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: make_pedigree --out FILE [options]\n"
      "  --units N              records (individuals); default 100000, with --chain 2.5*G\n"
      "  --sequenced S          records carrying a haplotype (default 1000)\n"
      "  --founders F           maternal founders: women with no recorded mother (default "
      "units/200)\n"
      "  --generations G        generations (default 12)\n"
      "  --chain G              one maternal line of G generations, sequenced spread along it\n"
      "  --seed X               PRNG seed (default 1); same seed and options give the same bytes\n"
      "  --swap-rate R          share of sequenced records carrying another line's haplotype "
      "(0.01)\n"
      "  --wrong-mother-rate R  share of individuals recorded with an unrelated mother (0.002)\n"
      "  --min-depth D          sequence only individuals whose maternal line reaches D or more\n"
      "                         generations back, themselves included (default 0: anyone)\n"
      "  --label-bytes N        haplotype labels of up to N bytes (at most 99): haplogroup and\n"
      "                         variants, '+' between, e.g. H1a2+263G+16069T (default 0: short)\n"
      "  --own-lists            every sequenced record its own variant list: its line's six\n"
      "                         variants and one to three of its own, ',' between\n"
      "  --chain-labels D       every sequenced record a label of a haplogroup chain D deep\n"
      "                         (Q0 at the top, Q1 below it, ...), at a level drawn for it\n"
      "  --tree FILE            with --chain-labels: write the chain as a label and parent table\n"
      "  --scattered-sires      every known father drawn anew from the men of all earlier\n"
      "                         generations, not the mother's husband\n"
      "  --truth FILE           also list the planted errors ('swap ID A->B', 'wrong-mother ID "
      "TRUE->RECORDED')\n"
      "  --quiet                no summary on stderr\n"
      "  --version              print the generator's format version\n",
      to);
}

std::int64_t parse_int(const std::string& opt, const std::string& v) {
  char* end = nullptr;
  errno = 0;
  const long long x = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno != 0) die("bad integer for " + opt + ": '" + v + "'");
  return x;
}

double parse_rate(const std::string& opt, const std::string& v) {
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || !(x >= 0.0 && x <= 1.0))
    die("bad rate for " + opt + " (0..1): '" + v + "'");
  return x;
}

Options parse_options(int argc, char** argv) {
  Options o;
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
    } else if (arg == "--version") {
      std::puts(kVersion);
      std::exit(0);
    } else if (arg == "--quiet")
      o.quiet = true;
    else if (arg == "--units")
      o.units = parse_int(arg, value());
    else if (arg == "--sequenced")
      o.sequenced = parse_int(arg, value());
    else if (arg == "--founders")
      o.founders = parse_int(arg, value());
    else if (arg == "--generations")
      o.generations = parse_int(arg, value());
    else if (arg == "--chain")
      o.chain = parse_int(arg, value());
    else if (arg == "--seed")
      o.seed = static_cast<std::uint64_t>(parse_int(arg, value()));
    else if (arg == "--swap-rate")
      o.swap_rate = parse_rate(arg, value());
    else if (arg == "--wrong-mother-rate")
      o.wrong_mother_rate = parse_rate(arg, value());
    else if (arg == "--min-depth")
      o.min_depth = parse_int(arg, value());
    else if (arg == "--label-bytes")
      o.label_bytes = parse_int(arg, value());
    else if (arg == "--own-lists")
      o.own_lists = true;
    else if (arg == "--chain-labels")
      o.chain_labels = parse_int(arg, value());
    else if (arg == "--tree")
      o.tree = value();
    else if (arg == "--scattered-sires")
      o.scattered_sires = true;
    else if (arg == "--out")
      o.out = value();
    else if (arg == "--truth")
      o.truth = value();
    else {
      usage(stderr);
      die("unknown option " + arg);
    }
  }
  if (o.out.empty()) {
    usage(stderr);
    die("--out FILE is required");
  }
  if (o.chain < 0) die("--chain must be positive");
  if (o.chain > 0) {
    if (o.founders != -1 && o.founders != 1) die("--chain makes exactly one maternal founder");
    o.founders = 1;
    o.generations = o.chain;
    if (o.units < 0) o.units = 2 * o.chain - 1 + o.chain / 2;
  } else {
    if (o.units < 0) o.units = 100000;
    if (o.founders < 0) o.founders = std::max<std::int64_t>(1, o.units / 200);
  }
  if (o.units < 1 || o.units > 1'000'000'000) die("--units must be in 1..1000000000");
  if (o.sequenced < 0) die("--sequenced must not be negative");
  if (o.founders < 1) die("--founders must be at least 1");
  if (o.generations < 1) die("--generations must be at least 1");
  if (o.min_depth < 0) die("--min-depth must not be negative");
  if (o.min_depth > 0 && o.chain > 0) die("--min-depth applies to families, not to --chain");
  // 99 bytes: the longest haplotype string the native form holds.
  if (o.label_bytes < 0 || o.label_bytes > 99) die("--label-bytes must be in 0..99");
  if (o.chain_labels < 0) die("--chain-labels must not be negative");
  if (o.own_lists && o.chain_labels > 0) die("--own-lists and --chain-labels exclude each other");
  if (!o.tree.empty() && o.chain_labels == 0) die("--tree needs --chain-labels");
  if (o.scattered_sires && o.chain > 0)
    die("--scattered-sires applies to families, not to --chain");
  return o;
}

// ---------------------------------------------------------------- haplotype labels

// Mitochondrial haplogroup letters, weighted roughly like a European sample.
struct Major {
  const char* name;
  int weight;
  int first_level;
};
constexpr Major kMajors[] = {
    {"H", 40, 40}, {"U", 10, 9}, {"J", 8, 2},  {"T", 8, 2},  {"K", 7, 2}, {"HV", 3, 9},
    {"V", 4, 9},   {"W", 2, 9},  {"X", 2, 4},  {"I", 2, 6},  {"N", 1, 9}, {"R", 1, 9},
    {"L0", 1, 5},  {"L1", 1, 3}, {"L2", 1, 5}, {"L3", 1, 9}, {"M", 1, 9}, {"D", 1, 6},
    {"C", 1, 7},   {"B", 1, 6},  {"A", 1, 9},  {"G", 1, 4},  {"F", 1, 4}, {"Z", 1, 3},
};

std::string random_label(Rng& rng, int depth) {
  int total = 0;
  for (const auto& m : kMajors) total += m.weight;
  int pick = static_cast<int>(rng.below(static_cast<std::uint64_t>(total)));
  const Major* major = &kMajors[0];
  for (const auto& m : kMajors) {
    if (pick < m.weight) {
      major = &m;
      break;
    }
    pick -= m.weight;
  }
  std::string s = major->name;
  for (int level = 0; level < depth; ++level) {
    if (level == 0)
      s += std::to_string(1 + rng.below(static_cast<std::uint64_t>(major->first_level)));
    else if (level % 2 == 1)
      s += static_cast<char>('a' + rng.below(level == 1 ? 8 : 5));
    else
      s += std::to_string(1 + rng.below(9));
  }
  return s;
}

// Unique labels: one per maternal founder, followed by `outside` labels of
// lines that are not in the pedigree (sources for swaps when every sequenced
// record shares one line).
std::vector<std::string> make_labels(Rng& rng, std::size_t count) {
  std::vector<std::string> labels;
  labels.reserve(count);
  std::unordered_set<std::string> seen;
  seen.reserve(count * 2);
  while (labels.size() < count) {
    const std::uint64_t r = rng.below(10);
    int depth = r < 2 ? 1 : (r < 7 ? 2 : 3);
    for (;;) {
      std::string s = random_label(rng, depth);
      if (seen.insert(s).second) {
        labels.push_back(std::move(s));
        break;
      }
      if (depth < 12) ++depth;
    }
  }
  return labels;
}

// Grows each label with variants, each a position of the 16 569 of the reference sequence and
// the base found there, drawn while the label stays within `bytes` and written in increasing
// position, '+' between: the labels of long pair records. The labels stay unique, since each
// keeps its own as a prefix followed by '+' or nothing.
void lengthen_labels(Rng& rng, std::size_t bytes, std::vector<std::string>& labels) {
  constexpr char kBases[] = {'A', 'C', 'G', 'T'};
  for (auto& label : labels) {
    std::vector<std::pair<std::uint64_t, char>> variants;
    std::size_t length = label.size();
    for (;;) {
      const std::uint64_t position = 1 + rng.below(16569);
      const char base = kBases[rng.below(4)];
      const std::size_t grows = 1 + std::to_string(position).size() + 1;
      if (length + grows > bytes) break;
      if (std::any_of(variants.begin(), variants.end(),
                      [&](const auto& v) { return v.first == position; }))
        continue;
      length += grows;
      variants.emplace_back(position, base);
    }
    std::sort(variants.begin(), variants.end());
    for (const auto& [position, base] : variants) label += "+" + std::to_string(position) + base;
  }
}

// ---------------------------------------------------------------- names

constexpr std::string_view kWomen[] = {
    "Ingrid",   "Astrid",   "Sigrid",   "Karin",    "Maria",    "Anna",    "Elsa",     "Greta",
    "Birgitta", "Åsa",      "Märta",    "Solveig",  "Ragnhild", "Liv",     "Kari",     "Helga",
    "Margit",   "Ingeborg", "Britt",    "Elin",     "Frida",    "Signe",   "Tove",     "Hanne",
    "Inga",     "Johanna",  "Kristina", "Linnea",   "Maja",     "Sofia",   "Emma",     "Ida",
    "Klara",    "Ebba",     "Thyra",    "Gudrun",   "Hedvig",   "Dagny",   "Eira",     "Yrsa",
    "Agnes",    "Cecilia",  "Dorothea", "Eleanor",  "Isabel",   "Matilda", "Margaret", "Catherine",
    "Élise",    "Zoë",      "Renée",    "Brigitte", "Jóhanna",  "Þóra",    "Mette",    "Lene",
    "Berit",    "Gunhild",  "Aud",      "Randi",
};
constexpr std::string_view kMen[] = {
    "Erik",     "Lars",    "Olav",     "Nils",   "Sven",      "Gustav", "Harald", "Magnus",
    "Anders",   "Per",     "Johan",    "Karl",   "Leif",      "Bjørn",  "Søren",  "Håkon",
    "Torbjørn", "Arne",    "Einar",    "Gunnar", "Halvard",   "Ivar",   "Knut",   "Odd",
    "Rolf",     "Sigurd",  "Trygve",   "Ulf",    "Vidar",     "Henrik", "Jens",   "Mikkel",
    "Rasmus",   "Fredrik", "Oskar",    "Axel",   "William",   "Thomas", "Edward", "Henry",
    "Jean",     "Pierre",  "François", "Jürgen", "Friedrich", "Ólafur", "Jón",    "Peder",
    "Hans",     "Ole",
};
constexpr std::string_view kSurnames[] = {
    "Solberg",    "Berg",        "Lindqvist", "Johansson",   "Andersson", "Karlsson", "Nilsson",
    "Eriksson",   "Larsen",      "Hansen",    "Pedersen",    "Olsen",     "Haugen",   "Bakke",
    "Dahl",       "Lund",        "Strand",    "Nygaard",     "Holm",      "Sandvik",  "Aasen",
    "Fjeld",      "Lindström",   "Sjöberg",   "Åkesson",     "Ødegård",   "Østby",    "Björk",
    "Engström",   "Ekström",     "Wallin",    "Hedlund",     "Lundgren",  "Forsberg", "Sundberg",
    "Müller",     "Schmidt",     "Becker",    "Hoffmann",    "Schäfer",   "Weber",    "Wagner",
    "Fischer",    "Meyer",       "Brandt",    "Keller",      "Martin",    "Dubois",   "Lefèvre",
    "Moreau",     "Girard",      "Smith",     "Taylor",      "Brown",     "Wilson",   "Walker",
    "Wright",     "Hughes",      "Campbell",  "Stewart",     "Murray",    "O'Brien",  "MacLeod",
    "Jónsdóttir", "Gudmundsson", "Rasmussen", "Christensen", "Jensen",    "Madsen",   "Kristiansen",
    "Halvorsen",  "Moen",        "Lie",       "Vik",         "Brekke",    "Tangen",   "Rønning",
    "Hagen",      "Jakobsen",    "Svendsen",
};
constexpr std::string_view kParticles[] = {"von ", "van der ", "de ", "af ", "zu "};
constexpr std::string_view kWomenTitles[] = {"Lady ", "Dr. ", "Rev. ", "Baroness "};
constexpr std::string_view kMenTitles[] = {"Sir ", "Dr. ", "Rev. ", "Count "};
constexpr std::string_view kNicknames[] = {"the Elder", "the Younger", "Lille",
                                           "Stor",      "the Fair",    "Old"};

// ---------------------------------------------------------------- population

struct Population {
  std::size_t size() const { return mother.size(); }

  std::vector<std::int32_t> mother;  // true mother, -1 = none
  std::vector<std::int32_t> father;  // -1 = none
  std::vector<std::int32_t> line;    // maternal founder number, -1 = in-married man (no mother)
  std::vector<std::uint8_t> female;
  std::vector<std::uint16_t> surname;
  std::vector<std::int32_t> husband;     // for women: the father of her children
  std::vector<std::uint32_t> gen_start;  // generation g holds [gen_start[g], gen_start[g+1])
  std::vector<std::int32_t> women;       // women grouped by generation
  std::vector<std::uint32_t>
      women_start;                  // generation g's women: [women_start[g], women_start[g+1])
  std::vector<std::int32_t> chain;  // --chain: the line's women, generation order
  std::int64_t founders = 0;

  void reserve(std::size_t n) {
    mother.reserve(n);
    father.reserve(n);
    line.reserve(n);
    female.reserve(n);
    surname.reserve(n);
    husband.reserve(n);
    women.reserve(n / 2 + 16);
  }

  std::int32_t add(Rng& rng, std::int32_t m, std::int32_t f, bool is_female, std::int32_t ln) {
    const auto idx = static_cast<std::int32_t>(mother.size());
    mother.push_back(m);
    father.push_back(f);
    line.push_back(ln);
    female.push_back(is_female ? 1 : 0);
    // Children take the father's surname, or the mother's when the father is unknown.
    std::uint16_t sn;
    if (f >= 0)
      sn = surname[static_cast<std::size_t>(f)];
    else if (m >= 0)
      sn = surname[static_cast<std::size_t>(m)];
    else
      sn = static_cast<std::uint16_t>(rng.below(std::size(kSurnames)));
    surname.push_back(sn);
    husband.push_back(-1);
    if (is_female) women.push_back(idx);
    return idx;
  }

  void make_female(std::int32_t i) {
    female[static_cast<std::size_t>(i)] = 1;
    women.push_back(i);
  }

  // Closes the current generation: records its range and gives each of its
  // women a husband among its men (a man may have several wives).
  void close_generation(Rng& rng) {
    const std::uint32_t begin = gen_start.back();
    const auto end = static_cast<std::uint32_t>(size());
    std::vector<std::int32_t> men;
    for (std::uint32_t i = begin; i < end; ++i)
      if (!female[i]) men.push_back(static_cast<std::int32_t>(i));
    for (std::size_t w = women_start.back(); w < women.size(); ++w)
      if (!men.empty()) husband[static_cast<std::size_t>(women[w])] = men[rng.below(men.size())];
    gen_start.push_back(end);
    women_start.push_back(static_cast<std::uint32_t>(women.size()));
  }

  std::size_t generations() const { return gen_start.size() - 1; }
};

// Spreads `total` over slots in proportion to `weights` with exact integer sum.
std::vector<std::int64_t> apportion(std::int64_t total, const std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  std::vector<std::int64_t> out(weights.size(), 0);
  double cum = 0;
  std::int64_t prev = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    cum += weights[i];
    const std::int64_t upto =
        i + 1 == weights.size() ? total : std::llround(static_cast<double>(total) * cum / sum);
    out[i] = upto - prev;
    prev = upto;
  }
  return out;
}

// Many maternal lines over G generations. Generation 0 holds most founders and
// their husbands; later generations grow geometrically to reach the requested
// size and add a few in-married founders (women whose mother is not in the
// file) and in-married men (no parents, not sequenced).
void build_families(const Options& o, Rng& rng, Population& pop) {
  const std::int64_t n = o.units;
  const std::int64_t g_count = o.generations;
  const std::int64_t f = o.founders;
  if (g_count < 2) die("--generations must be at least 2");
  const std::int64_t late = (g_count >= 3 && f >= 4) ? f * 3 / 10 : 0;
  const std::int64_t f0 = f - late;
  const std::int64_t n0 = 2 * f0;
  if (n < n0 + 4 * (g_count - 1) + 2 * late)
    die("--units " + std::to_string(n) + " is too small for " + std::to_string(f) +
        " founders over " + std::to_string(g_count) + " generations");

  // Growth factor r with n0 * (r + r^2 + ... + r^(G-1)) = n - n0.
  const double want = static_cast<double>(n - n0) / static_cast<double>(n0);
  auto sum_powers = [&](double r) {
    double s = 0, p = 1;
    for (std::int64_t g = 1; g < g_count; ++g) {
      p *= r;
      s += p;
    }
    return s;
  };
  double lo = 0, hi = 2;
  while (sum_powers(hi) < want) hi *= 2;
  for (int it = 0; it < 200; ++it) {
    const double mid = (lo + hi) / 2;
    (sum_powers(mid) < want ? lo : hi) = mid;
  }
  std::vector<double> weights;
  double p = 1;
  for (std::int64_t g = 1; g < g_count; ++g) {
    p *= hi;
    weights.push_back(p);
  }
  std::vector<std::int64_t> sizes = apportion(n - n0, weights);
  for (auto& s : sizes)
    if (s < 4) die("--units is too small for this many generations; use fewer --generations");

  // In-married founders go to generations 1..G-2 in proportion to their size.
  std::vector<std::int64_t> late_per_gen(sizes.size(), 0);
  if (late > 0) {
    const std::vector<std::int64_t> part =
        apportion(late, std::vector<double>(sizes.begin(), sizes.end() - 1));
    std::int64_t carry = 0;
    for (std::size_t g = 0; g < part.size(); ++g) {
      const std::int64_t room = sizes[g] / 2;
      const std::int64_t take = std::min(room, part[g] + carry);
      carry = part[g] + carry - take;
      late_per_gen[g] = take;
    }
    if (carry > 0) die("too many --founders for --units");
  }

  pop.reserve(static_cast<std::size_t>(n));
  pop.gen_start.push_back(0);
  pop.women_start.push_back(0);
  std::int32_t next_line = 0;
  for (std::int64_t i = 0; i < f0; ++i) pop.add(rng, -1, -1, true, next_line++);
  for (std::int64_t i = 0; i < f0; ++i) pop.add(rng, -1, -1, false, -1);
  pop.close_generation(rng);

  for (std::int64_t g = 1; g < g_count; ++g) {
    const std::int64_t total = sizes[static_cast<std::size_t>(g - 1)];
    const std::int64_t founders_here = late_per_gen[static_cast<std::size_t>(g - 1)];
    const std::int64_t men_in = (total - founders_here) * 15 / 100;
    const std::int64_t children = total - founders_here - men_in;
    const std::uint32_t mb = pop.women_start[static_cast<std::size_t>(g - 1)];
    const std::uint32_t me = pop.women_start[static_cast<std::size_t>(g)];
    const std::size_t women_before = pop.women.size();
    for (std::int64_t i = 0; i < founders_here; ++i) pop.add(rng, -1, -1, true, next_line++);
    for (std::int64_t i = 0; i < men_in; ++i) pop.add(rng, -1, -1, false, -1);
    // Each child picks a mother at random (so family sizes vary as in a
    // real population); children are then created mother by mother.
    std::vector<std::uint32_t> kids(me - mb, 0);
    for (std::int64_t i = 0; i < children; ++i) ++kids[rng.below(me - mb)];
    for (std::uint32_t w = 0; w < me - mb; ++w) {
      const std::int32_t m = pop.women[mb + w];
      const std::int32_t hub = pop.husband[static_cast<std::size_t>(m)];
      const std::int32_t ln = pop.line[static_cast<std::size_t>(m)];
      for (std::uint32_t c = 0; c < kids[w]; ++c) {
        // A few fathers are unknown, as in real records.
        const std::int32_t fa = rng.chance(0.03) ? -1 : hub;
        pop.add(rng, m, fa, rng.below(2) == 0, ln);
      }
    }
    // Every generation but the last needs a woman to carry lines on.
    if (pop.women.size() == women_before && g + 1 < g_count)
      pop.make_female(static_cast<std::int32_t>(pop.size() - 1));
    pop.close_generation(rng);
  }
  pop.founders = next_line;
}

// One maternal line of G generations: each line woman is the daughter of the
// previous one and an in-married husband; the remaining units are her
// siblings, spread at random over the generations.
void build_chain(const Options& o, Rng& rng, Population& pop) {
  const std::int64_t g_count = o.chain;
  const std::int64_t fixed = 2 * g_count - 1;
  if (o.units < fixed)
    die("--units must be at least 2*G-1 = " + std::to_string(fixed) + " with --chain G");
  const std::int64_t siblings = o.units - fixed;
  std::vector<std::int64_t> sib(static_cast<std::size_t>(g_count), 0);
  if (g_count > 1)
    for (std::int64_t i = 0; i < siblings; ++i)
      ++sib[1 + rng.below(static_cast<std::uint64_t>(g_count - 1))];
  else if (siblings > 0)
    die("--chain 1 has no room for more than one unit");

  pop.reserve(static_cast<std::size_t>(o.units));
  pop.gen_start.push_back(0);
  pop.women_start.push_back(0);
  std::int32_t prev_woman = -1, prev_husband = -1;
  for (std::int64_t g = 0; g < g_count; ++g) {
    const std::int32_t w = pop.add(rng, prev_woman, prev_husband, true, 0);
    pop.chain.push_back(w);
    std::int32_t h = -1;
    if (g + 1 < g_count) h = pop.add(rng, -1, -1, false, -1);
    for (std::int64_t s = 0; s < sib[static_cast<std::size_t>(g)]; ++s)
      pop.add(rng, prev_woman, prev_husband, rng.below(2) == 0, 0);
    // Only the line woman has children; her husband is fixed.
    const std::size_t women_before = pop.women_start.back();
    pop.gen_start.push_back(static_cast<std::uint32_t>(pop.size()));
    pop.women_start.push_back(static_cast<std::uint32_t>(pop.women.size()));
    for (std::size_t k = women_before; k < pop.women.size(); ++k)
      pop.husband[static_cast<std::size_t>(pop.women[k])] = h;
    prev_woman = w;
    prev_husband = h;
  }
  pop.founders = 1;
}

// --scattered-sires: every known father is drawn anew, uniformly from the men of all
// generations before the child's, as in a herd book whose sires are bulls of any age spread
// over the whole file rather than the husbands of the dams. Father links still point to an
// earlier generation, so they cannot form a cycle; surnames stay as they were.
void scatter_sires(Rng& rng, Population& pop) {
  std::vector<std::int32_t> men;
  std::vector<std::uint64_t> men_before;  // generation g: men[0, men_before[g]) are older
  for (std::size_t g = 0; g < pop.generations(); ++g) {
    men_before.push_back(men.size());
    for (std::uint32_t i = pop.gen_start[g]; i < pop.gen_start[g + 1]; ++i)
      if (!pop.female[i]) men.push_back(static_cast<std::int32_t>(i));
  }
  for (std::size_t g = 1; g < pop.generations(); ++g)
    for (std::uint32_t i = pop.gen_start[g]; i < pop.gen_start[g + 1]; ++i)
      if (pop.father[i] >= 0) pop.father[i] = men[rng.below(men_before[g])];
}

// ---------------------------------------------------------------- errors and haplotypes

struct Planted {
  std::vector<std::int32_t> recorded_mother;  // what the file says
  std::vector<std::int32_t> hap;              // label index per individual, -1 = not sequenced
  std::vector<std::int32_t> sequenced;        // individuals carrying a haplotype
  std::vector<std::pair<std::int32_t, std::int32_t>> swaps;  // individual, label it should carry
  std::vector<std::int32_t> wrong_mothers;  // individuals with a wrong recorded mother
};

std::size_t generation_of(const Population& pop, std::int32_t i) {
  const auto it =
      std::upper_bound(pop.gen_start.begin(), pop.gen_start.end(), static_cast<std::uint32_t>(i));
  return static_cast<std::size_t>(it - pop.gen_start.begin()) - 1;
}

void plant_wrong_mothers(const Options& o, Rng& rng, const Population& pop, Planted& pl) {
  pl.recorded_mother = pop.mother;
  std::uint64_t with_mother = 0;
  for (auto m : pop.mother) with_mother += m >= 0;
  const auto want = static_cast<std::uint64_t>(
      std::llround(o.wrong_mother_rate * static_cast<double>(with_mother)));
  Selector sel(want, with_mother);
  for (std::size_t i = 0; i < pop.size(); ++i) {
    const std::int32_t m = pop.mother[i];
    if (m < 0 || !sel.take(rng)) continue;
    // A woman of the true mother's generation, from another maternal line
    // when there is one; mother links keep pointing one generation back.
    const std::size_t g = generation_of(pop, m);
    const std::uint32_t b = pop.women_start[g], e = pop.women_start[g + 1];
    if (e - b < 2) continue;
    const std::int32_t true_line = pop.line[static_cast<std::size_t>(m)];
    std::int32_t pick = -1;
    for (int tries = 0; tries < 64 && pick < 0; ++tries) {
      const std::int32_t w = pop.women[b + rng.below(e - b)];
      if (pop.line[static_cast<std::size_t>(w)] != true_line) pick = w;
    }
    while (pick < 0) {
      const std::int32_t w = pop.women[b + rng.below(e - b)];
      if (w != m) pick = w;
    }
    pl.recorded_mother[i] = pick;
    pl.wrong_mothers.push_back(static_cast<std::int32_t>(i));
  }
}

void choose_sequenced(const Options& o, Rng& rng, const Population& pop, Planted& pl) {
  const auto s = static_cast<std::uint64_t>(o.sequenced);
  pl.hap.assign(pop.size(), -1);
  if (!pop.chain.empty()) {
    // One sequenced woman in each of S equal stretches of the line.
    const std::uint64_t g = pop.chain.size();
    if (s > g) die("--sequenced exceeds the number of line generations");
    for (std::uint64_t j = 0; j < s; ++j) {
      const std::uint64_t lo = j * g / s, hi = (j + 1) * g / s;
      pl.sequenced.push_back(pop.chain[lo + rng.below(hi - lo)]);
    }
  } else {
    // With --min-depth, only those whose true maternal line reaches that many generations
    // back (mothers come before their children, so one pass gives every depth).
    std::vector<std::int32_t> depth;
    if (o.min_depth > 0) {
      depth.resize(pop.size());
      for (std::size_t i = 0; i < pop.size(); ++i) {
        const std::int32_t m = pop.mother[i];
        depth[i] = m >= 0 ? depth[static_cast<std::size_t>(m)] + 1 : (pop.line[i] >= 0 ? 1 : 0);
      }
    }
    auto eligible_at = [&](std::size_t i) {
      return pop.line[i] >= 0 && (depth.empty() || depth[i] >= o.min_depth);
    };
    std::uint64_t eligible = 0;
    for (std::size_t i = 0; i < pop.size(); ++i) eligible += eligible_at(i);
    if (s > eligible)
      die("--sequenced exceeds the " + std::to_string(eligible) +
          " individuals with a maternal line" +
          (depth.empty() ? "" : " " + std::to_string(o.min_depth) + " or more generations deep"));
    Selector sel(s, eligible);
    for (std::size_t i = 0; i < pop.size(); ++i)
      if (eligible_at(i) && sel.take(rng)) pl.sequenced.push_back(static_cast<std::int32_t>(i));
  }
  for (auto i : pl.sequenced)
    pl.hap[static_cast<std::size_t>(i)] = pop.line[static_cast<std::size_t>(i)];
}

// A swapped sample carries the haplotype of another sequenced record's line;
// when all of them share the swapped record's line, one of the outside lines.
void plant_swaps(const Options& o, Rng& rng, const Population& pop, std::int32_t first_outside,
                 std::int32_t outside_count, Planted& pl) {
  const std::uint64_t s = pl.sequenced.size();
  const auto want = static_cast<std::uint64_t>(std::llround(o.swap_rate * static_cast<double>(s)));
  Selector sel(want, s);
  for (std::uint64_t k = 0; k < s; ++k) {
    if (!sel.take(rng)) continue;
    const std::int32_t i = pl.sequenced[k];
    const std::int32_t own = pop.line[static_cast<std::size_t>(i)];
    std::int32_t donor = -1;
    for (int tries = 0; tries < 64 && donor < 0; ++tries) {
      const std::int32_t j = pl.sequenced[rng.below(s)];
      if (pop.line[static_cast<std::size_t>(j)] != own)
        donor = pop.line[static_cast<std::size_t>(j)];
    }
    if (donor < 0)
      donor = first_outside +
              static_cast<std::int32_t>(rng.below(static_cast<std::uint64_t>(outside_count)));
    pl.hap[static_cast<std::size_t>(i)] = donor;
    pl.swaps.emplace_back(i, own);
  }
}

// Gives every sequenced record a label of its own (--own-lists, --chain-labels), drawn from a
// stream of its own: each line gets six variants, each record those and one to three more, all
// lists distinct; or each record a level of one haplogroup chain.
void own_labels(const Options& o, Rng& rng, const Population& pop, Planted& pl,
                std::vector<std::string>& labels) {
  constexpr char kBases[] = {'A', 'C', 'G', 'T'};
  if (o.chain_labels > 0) {
    const auto first = static_cast<std::int32_t>(labels.size());
    for (std::int64_t level = 0; level < o.chain_labels; ++level)
      labels.push_back("Q" + std::to_string(level));
    for (auto i : pl.sequenced)
      pl.hap[static_cast<std::size_t>(i)] =
          first + static_cast<std::int32_t>(rng.below(static_cast<std::uint64_t>(o.chain_labels)));
    return;
  }
  std::unordered_map<std::int32_t, std::vector<std::pair<std::uint64_t, char>>> background;
  std::unordered_set<std::string> seen;
  for (auto i : pl.sequenced) {
    const std::int32_t line = pop.line[static_cast<std::size_t>(i)];
    auto& common = background[line];
    if (common.empty())
      for (int k = 0; k < 6; ++k) common.emplace_back(1 + rng.below(16569), kBases[rng.below(4)]);
    for (;;) {
      auto variants = common;
      const std::uint64_t own = 1 + rng.below(3);
      for (std::uint64_t k = 0; k < own; ++k)
        variants.emplace_back(1 + rng.below(16569), kBases[rng.below(4)]);
      std::sort(variants.begin(), variants.end());
      std::string list;
      for (const auto& [position, base] : variants)
        list += (list.empty() ? "" : ",") + std::to_string(position) + base;
      if (!seen.insert(list).second) continue;
      pl.hap[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(labels.size());
      labels.push_back(std::move(list));
      break;
    }
  }
}

// ---------------------------------------------------------------- output

char* put_int(char* p, std::int64_t v) {
  char tmp[24];
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *p++ = '-';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Collects output into large blocks and hands them to the C library whole.
class BlockWriter {
 public:
  explicit BlockWriter(const std::string& path) : path_(path) {
    buf_.reserve(kBlock);
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) die("cannot write " + path + ": " + std::strerror(errno));
  }
  ~BlockWriter() {
    if (f_) std::fclose(f_);
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void append(const char* data, std::size_t len) {
    if (buf_.size() + len > kBlock) flush();
    if (len >= kBlock)
      write(data, len);
    else
      buf_.insert(buf_.end(), data, data + len);
  }
  std::uint64_t finish() {
    flush();
    if (std::fclose(f_) != 0) die("cannot write " + path_ + ": " + std::strerror(errno));
    f_ = nullptr;
    return written_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{8} << 20;

  void flush() {
    write(buf_.data(), buf_.size());
    buf_.clear();
  }
  void write(const char* data, std::size_t len) {
    if (len && std::fwrite(data, 1, len, f_) != len)
      die("cannot write " + path_ + ": " + std::strerror(errno));
    written_ += len;
  }

  std::string path_;
  std::vector<char> buf_;
  std::FILE* f_ = nullptr;
  std::uint64_t written_ = 0;
};

char* put_name(char* p, std::uint64_t bits, bool female, std::uint16_t surname) {
  auto take = [&bits](std::uint64_t n) {
    const std::uint64_t v = bits % n;
    bits /= n;
    return v;
  };
  const std::uint64_t kind = take(1000);
  const std::uint64_t title = take(4);
  const std::uint64_t first = female ? take(std::size(kWomen)) : take(std::size(kMen));
  const bool has_middle = take(5) == 0;
  const std::uint64_t middle = female ? take(std::size(kWomen)) : take(std::size(kMen));
  const std::uint64_t nick = take(std::size(kNicknames));
  const std::uint64_t particle = take(std::size(kParticles));
  static_assert(std::size(kWomenTitles) == 4 && std::size(kMenTitles) == 4);
  if (kind < 15) p = put(p, female ? kWomenTitles[title] : kMenTitles[title]);
  p = put(p, female ? kWomen[first] : kMen[first]);
  if (has_middle) {
    *p++ = ' ';
    p = put(p, female ? kWomen[middle] : kMen[middle]);
  }
  if (kind >= 15 && kind < 35) {
    p = put(p, " \"");
    p = put(p, kNicknames[nick]);
    *p++ = '"';
  }
  *p++ = ' ';
  if (kind >= 35 && kind < 85) p = put(p, kParticles[particle]);
  return put(p, kSurnames[surname]);
}

void fisher_yates(std::uint32_t* a, std::size_t n, Rng& rng) {
  for (std::size_t i = n; i > 1; --i) std::swap(a[i - 1], a[rng.below(i)]);
}

// Uniform random permutation in cache-sized pieces: deal the elements to
// 2^k buckets at random, then shuffle each bucket. Every order stays equally
// likely, and a 10M-element shuffle no longer misses the cache on every swap.
void shuffle(std::vector<std::uint32_t>& a, Rng& rng) {
  const std::size_t n = a.size();
  int bits = 0;
  while (bits < 12 && (n >> bits) > (std::size_t{1} << 15)) ++bits;
  if (bits == 0) {
    fisher_yates(a.data(), n, rng);
    return;
  }
  const std::size_t buckets = std::size_t{1} << bits;
  std::vector<std::uint16_t> which(n);
  std::vector<std::size_t> start(buckets + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    which[i] = static_cast<std::uint16_t>(rng.next() >> (64 - bits));
    ++start[which[i] + 1U];
  }
  for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<std::uint32_t> out(n);
  std::vector<std::size_t> pos(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) out[pos[which[i]]++] = a[i];
  for (std::size_t b = 0; b < buckets; ++b)
    fisher_yates(out.data() + start[b], start[b + 1] - start[b], rng);
  a.swap(out);
}

// Everything a record needs in 16 bytes, so that writing in file order costs
// one cache miss per record.
struct Row {
  std::int32_t id, father_id, mother_id;
  std::uint32_t meta;  // surname | female << 7 | (label + 1) << 8
};

// Records per name stream: names in chunk c come from a stream seeded by
// (seed, c), so the bytes do not depend on how many threads share the work.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// A record is at most ~200 bytes: name under 100, three IDs, a label.
constexpr std::size_t kMaxRecord = 256;

struct ChunkBuffer {
  std::unique_ptr<char[]> data{
      new char[kChunk * kMaxRecord]};  // left uninitialised: only what is written is touched
  std::size_t size = 0;
};

void format_chunk(std::size_t c, std::uint64_t seed, const std::vector<Row>& rows,
                  const std::vector<std::uint32_t>& order, const std::vector<std::string>& labels,
                  ChunkBuffer& buf) {
  const std::size_t begin = c * kChunk, end = std::min(order.size(), begin + kChunk);
  Rng naming(seed * 0x9E3779B97F4A7C15ULL + 0x5851F42D4C957F2DULL * (c + 1));
  char* p = buf.data.get();
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = begin; k < end; ++k) {
    if (k + kAhead < end) __builtin_prefetch(&rows[order[k + kAhead]]);
    const Row r = rows[order[k]];
    p = put_name(p, naming.next(), (r.meta & 0x80U) != 0,
                 static_cast<std::uint16_t>(r.meta & 0x7FU));
    *p++ = ',';
    p = put_int(p, r.id);
    *p++ = ',';
    p = put_int(p, r.father_id);
    *p++ = ',';
    p = put_int(p, r.mother_id);
    if (const std::uint32_t label = r.meta >> 8; label != 0) {
      *p++ = ',';
      p = put(p, labels[label - 1]);
    }
    *p++ = '\r';
    *p++ = '\n';
  }
  buf.size = static_cast<std::size_t>(p - buf.data.get());
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  const auto t0 = std::chrono::steady_clock::now();

  // Separate streams per stage, so that one stage's draws do not shift another's.
  Rng structure(o.seed * 0x9E3779B97F4A7C15ULL + 1);
  Rng errors(o.seed * 0x9E3779B97F4A7C15ULL + 2);
  Rng shuffling(o.seed * 0x9E3779B97F4A7C15ULL + 3);
  Rng variants(o.seed * 0x9E3779B97F4A7C15ULL + 4);

  Population pop;
  if (o.chain > 0)
    build_chain(o, structure, pop);
  else
    build_families(o, structure, pop);
  if (o.scattered_sires) {
    Rng sires(o.seed * 0x9E3779B97F4A7C15ULL + 6);
    scatter_sires(sires, pop);
  }

  constexpr std::int32_t kOutside = 8;
  std::vector<std::string> labels =
      make_labels(structure, static_cast<std::size_t>(pop.founders + kOutside));
  if (o.label_bytes > 0) lengthen_labels(variants, static_cast<std::size_t>(o.label_bytes), labels);
  if (labels.size() >= (std::size_t{1} << 24) - 1) die("too many maternal founders");

  Planted pl;
  plant_wrong_mothers(o, errors, pop, pl);
  choose_sequenced(o, errors, pop, pl);
  plant_swaps(o, errors, pop, static_cast<std::int32_t>(pop.founders), kOutside, pl);
  if (o.own_lists || o.chain_labels > 0) {
    Rng own(o.seed * 0x9E3779B97F4A7C15ULL + 5);
    own_labels(o, own, pop, pl, labels);
    if (labels.size() >= (std::size_t{1} << 24) - 1) die("too many labels");
  }
  if (!o.tree.empty()) {
    BlockWriter tw(o.tree);
    tw.append("label\tparent\n", 13);
    for (std::int64_t level = 1; level < o.chain_labels; ++level) {
      const std::string row =
          "Q" + std::to_string(level) + "\tQ" + std::to_string(level - 1) + "\n";
      tw.append(row.data(), row.size());
    }
    tw.finish();
  }

  // IDs: increasing values with random gaps, dealt out to individuals at
  // random; the file lists individuals in another random order, so mothers
  // and fathers appear before or after their children.
  const std::size_t n = pop.size();
  std::vector<std::uint32_t> id(n);
  {
    std::uint64_t v = 1 + shuffling.below(10);
    for (std::size_t i = 0; i < n; ++i) {
      id[i] = static_cast<std::uint32_t>(v);
      const std::uint64_t r = shuffling.next();
      v += 1 + ((r & 3) == 0 ? 1 + ((r >> 2) & 3) : 0);
      if (v > INT32_MAX) die("IDs exceed 32 bits");
    }
    shuffle(id, shuffling);
  }
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  shuffle(order, shuffling);

  static_assert(std::size(kSurnames) <= 128);
  auto id_of = [&id](std::int32_t i) {
    return i >= 0 ? static_cast<std::int32_t>(id[static_cast<std::size_t>(i)]) : 0;
  };
  std::vector<Row> rows(n);
  for (std::size_t i = 0; i < n; ++i)
    rows[i] =
        Row{id_of(static_cast<std::int32_t>(i)), id_of(pop.father[i]), id_of(pl.recorded_mother[i]),
            pop.surname[i] | (pop.female[i] ? 0x80U : 0U) |
                static_cast<std::uint32_t>(pl.hap[i] + 1) << 8};

  // Format chunks on all cores, write them in order.
  BlockWriter out(o.out);
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  constexpr std::size_t kPerThread = 4;
  std::vector<ChunkBuffer> bufs(threads * kPerThread);
  for (std::size_t round = 0; round * bufs.size() < chunks; ++round) {
    const std::size_t first = round * bufs.size();
    const std::size_t count = std::min(bufs.size(), chunks - first);
    auto work = [&](std::size_t t) {
      for (std::size_t j = t; j < count; j += threads)
        format_chunk(first + j, o.seed, rows, order, labels, bufs[j]);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& th : pool) th.join();
    for (std::size_t j = 0; j < count; ++j) out.append(bufs[j].data.get(), bufs[j].size);
  }
  const std::uint64_t bytes = out.finish();

  if (!o.truth.empty()) {
    std::vector<std::pair<std::int32_t, std::string>> lines;
    for (const auto& [i, own] : pl.swaps)
      lines.emplace_back(id_of(i),
                         "swap " + std::to_string(id_of(i)) + " " +
                             labels[static_cast<std::size_t>(own)] + "->" +
                             labels[static_cast<std::size_t>(pl.hap[static_cast<std::size_t>(i)])]);
    for (auto i : pl.wrong_mothers)
      lines.emplace_back(
          id_of(i), "wrong-mother " + std::to_string(id_of(i)) + " " +
                        std::to_string(id_of(pop.mother[static_cast<std::size_t>(i)])) + "->" +
                        std::to_string(id_of(pl.recorded_mother[static_cast<std::size_t>(i)])));
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    BlockWriter tw(o.truth);
    for (const auto& [key, text] : lines) {
      tw.append(text.data(), text.size());
      tw.append("\n", 1);
    }
    tw.finish();
  }

  if (!o.quiet) {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr,
                 "make_pedigree: %zu records (%zu sequenced, %" PRId64
                 " maternal founders, %zu generations), "
                 "%zu swaps, %zu wrong mothers, %" PRIu64 " bytes in %.2f s -> %s\n",
                 n, pl.sequenced.size(), pop.founders, pop.generations(), pl.swaps.size(),
                 pl.wrong_mothers.size(), bytes, secs, o.out.c_str());
  }
  return 0;
}
