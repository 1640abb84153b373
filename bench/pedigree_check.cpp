// pedigree_check: runs make_pedigree on small cases and checks format, acyclicity, planted errors
// and determinism.
//
// usage: pedigree_check MAKE_PEDIGREE SCRATCH_DIR
// Reads each generated file back the way matriline must (CR ends a record,
// LF is ignored) and compares it with the --truth listing.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

int g_passed = 0, g_failed = 0;

void check(bool ok, const std::string& what) {
  if (ok)
    ++g_passed;
  else {
    ++g_failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rec {
  std::int32_t id = 0, father = 0, mother = 0;
  std::string hap;
};

struct Pedigree {
  std::vector<Rec> recs;
  std::unordered_map<std::int32_t, std::size_t> at;  // ID -> record index
  std::string error;                                 // first format problem, empty if none
};

bool parse_int(std::string_view s, std::int32_t& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

Pedigree parse(const std::string& text) {
  Pedigree pd;
  std::size_t pos = 0;
  while (pos < text.size() && pd.error.empty()) {
    const std::size_t cr = text.find('\r', pos);
    if (cr == std::string::npos) {
      pd.error = "data after the last CR";
      break;
    }
    if (cr + 1 >= text.size() || text[cr + 1] != '\n') {
      pd.error = "CR not followed by LF";
      break;
    }
    const std::string_view line(text.data() + pos, cr - pos);
    pos = cr + 2;
    if (line.find('\n') != std::string_view::npos) {
      pd.error = "LF inside a record";
      break;
    }
    std::vector<std::string_view> f;
    std::size_t b = 0;
    for (;;) {
      const std::size_t c = line.find(',', b);
      f.push_back(line.substr(b, c == std::string_view::npos ? std::string_view::npos : c - b));
      if (c == std::string_view::npos) break;
      b = c + 1;
    }
    Rec r;
    if (f.size() != 4 && f.size() != 5) {
      pd.error = "record with " + std::to_string(f.size()) + " fields";
      break;
    }
    if (f[0].empty()) {
      pd.error = "empty name";
      break;
    }
    if (!parse_int(f[1], r.id) || !parse_int(f[2], r.father) || !parse_int(f[3], r.mother) ||
        r.id == 0) {
      pd.error = "bad ID field in '" + std::string(line) + "'";
      break;
    }
    if (f.size() == 5) {
      r.hap = std::string(f[4]);
      if (r.hap.empty() || r.hap.find_first_of(" \t") != std::string::npos) {
        pd.error = "bad haplotype";
        break;
      }
    }
    if (!pd.at.emplace(r.id, pd.recs.size()).second) {
      pd.error = "duplicate ID " + std::to_string(r.id);
      break;
    }
    pd.recs.push_back(std::move(r));
  }
  return pd;
}

struct Truth {
  std::map<std::int32_t, std::pair<std::string, std::string>> swaps;  // ID -> (true, carried)
  std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>>
      wrong_mother;  // ID -> (true, recorded)
};

Truth read_truth(const std::string& text) {
  Truth t;
  std::istringstream in(text);
  std::string kind, id, change;
  while (in >> kind >> id >> change) {
    const auto arrow = change.find("->");
    const std::string a = change.substr(0, arrow), b = change.substr(arrow + 2);
    if (kind == "swap")
      t.swaps[std::stoi(id)] = {a, b};
    else
      t.wrong_mother[std::stoi(id)] = {std::stoi(a), std::stoi(b)};
  }
  return t;
}

// Maternal root and depth of every record along the given mother links, or
// false if the links contain a cycle. Iterative: lines may be 100 000 deep.
bool roots_and_depths(const Pedigree& pd, const std::vector<std::int64_t>& mother_of,
                      std::vector<std::int64_t>& root, std::vector<std::int64_t>& depth) {
  const std::size_t n = pd.recs.size();
  root.assign(n, -1);
  depth.assign(n, -1);
  std::vector<std::uint8_t> state(n, 0);  // 0 new, 1 on the current path, 2 done
  std::vector<std::size_t> path;
  for (std::size_t s = 0; s < n; ++s) {
    std::size_t i = s;
    path.clear();
    while (state[i] == 0) {
      state[i] = 1;
      path.push_back(i);
      if (mother_of[i] < 0) break;
      i = static_cast<std::size_t>(mother_of[i]);
    }
    if (state[i] == 1 && mother_of[i] >= 0) return false;  // came back to the current path
    // Either the walk stopped at a founder (on the path, depth 0) or at a
    // record already done, whose root and depth the path continues.
    std::int64_t r = static_cast<std::int64_t>(i), d = -1;
    if (state[i] == 2) {
      r = root[i];
      d = depth[i];
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      root[*it] = r;
      depth[*it] = ++d;
      state[*it] = 2;
    }
  }
  return true;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::int64_t units, sequenced, founders, chain;
  double swap_rate;
};

int run(const std::string& cmd) {
  return std::system(cmd.c_str());
}

std::string command(const std::string& gen, const std::vector<std::string>& args,
                    const fs::path& out, const fs::path& truth) {
  std::string c = "'" + gen + "' --quiet";
  for (const auto& a : args) c += " " + a;
  return c + " --out '" + out.string() + "' --truth '" + truth.string() + "'";
}

void check_case(const std::string& gen, const fs::path& dir, const Case& k) {
  const fs::path out = dir / (k.name + ".txt"), truth = dir / (k.name + ".truth");
  const std::string label = k.name + ": ";
  check(run(command(gen, k.args, out, truth)) == 0, label + "make_pedigree exits 0");
  const std::string text = slurp(out);
  const Pedigree pd = parse(text);
  check(pd.error.empty(), label + "format: " + pd.error);
  if (!pd.error.empty()) return;
  const Truth t = read_truth(slurp(truth));
  const std::size_t n = pd.recs.size();

  // Counts, references, IDs that are neither 1..N nor in file order.
  std::size_t seq = 0, dangling = 0, both = 0, later_mother = 0, unsorted = 0;
  std::int32_t max_id = 0;
  std::set<std::int32_t> fathers, mothers;
  for (std::size_t i = 0; i < n; ++i) {
    const Rec& r = pd.recs[i];
    seq += !r.hap.empty();
    max_id = std::max(max_id, r.id);
    if (i > 0 && r.id < pd.recs[i - 1].id) ++unsorted;
    for (std::int32_t ref : {r.father, r.mother})
      if (ref != 0 && !pd.at.count(ref)) ++dangling;
    if (r.father) fathers.insert(r.father);
    if (r.mother) {
      mothers.insert(r.mother);
      if (pd.at.count(r.mother) && pd.at.at(r.mother) > i) ++later_mother;
    }
  }
  for (auto f : fathers) both += mothers.count(f);
  check(static_cast<std::int64_t>(n) == k.units, label + "record count " + std::to_string(n));
  check(static_cast<std::int64_t>(seq) == k.sequenced,
        label + "sequenced count " + std::to_string(seq));
  check(dangling == 0, label + "every parent ID is a record");
  check(both == 0, label + "nobody is both a father and a mother");
  check(max_id > static_cast<std::int32_t>(n) && unsorted > 0 && later_mother > 0,
        label + "IDs have gaps, are shuffled, and mothers also follow their children");
  check(static_cast<std::int64_t>(t.swaps.size()) ==
            std::llround(k.swap_rate * static_cast<double>(k.sequenced)),
        label + "swap count");

  // Mother links as recorded, and as they truly are.
  std::vector<std::int64_t> recorded(n, -1), real(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const Rec& r = pd.recs[i];
    if (r.mother) recorded[i] = static_cast<std::int64_t>(pd.at.at(r.mother));
    std::int32_t m = r.mother;
    if (const auto w = t.wrong_mother.find(r.id); w != t.wrong_mother.end()) m = w->second.first;
    if (m) real[i] = static_cast<std::int64_t>(pd.at.at(m));
  }
  std::vector<std::int64_t> root, depth, rec_root, rec_depth;
  check(roots_and_depths(pd, recorded, rec_root, rec_depth),
        label + "recorded mother links have no cycle");
  std::vector<std::int64_t> father_of(n, -1), father_root, father_depth;
  for (std::size_t i = 0; i < n; ++i)
    if (pd.recs[i].father) father_of[i] = static_cast<std::int64_t>(pd.at.at(pd.recs[i].father));
  check(roots_and_depths(pd, father_of, father_root, father_depth),
        label + "father links have no cycle");
  const bool acyclic = roots_and_depths(pd, real, root, depth);
  check(acyclic, label + "true mother links have no cycle");
  if (!acyclic) return;

  // Haplotypes follow the true line, except the listed swaps.
  std::map<std::int64_t, std::string> line_label;
  std::size_t wrong_hap = 0, bad_swap = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Rec& r = pd.recs[i];
    if (r.hap.empty()) continue;
    const auto s = t.swaps.find(r.id);
    const std::string& own = s == t.swaps.end() ? r.hap : s->second.first;
    if (s != t.swaps.end() && (s->second.second != r.hap || s->second.first == r.hap)) ++bad_swap;
    auto [it, fresh] = line_label.emplace(root[i], own);
    if (!fresh && it->second != own) ++wrong_hap;
  }
  std::set<std::string> distinct;
  for (const auto& [r, l] : line_label) distinct.insert(l);
  check(wrong_hap == 0, label + "sequenced records of one true line share its haplotype");
  check(bad_swap == 0, label + "each swap carries a different line's haplotype, as listed");
  check(distinct.size() == line_label.size(), label + "different lines have different haplotypes");
  check(static_cast<std::int64_t>(line_label.size()) <= k.founders,
        label + "at most F lines among sequenced records");

  // A wrong mother is a woman of the true mother's generation from another
  // line. With one founder the depth below her is the generation; with many,
  // in-married founders start lines late, so only the line is compared.
  std::size_t bad_wm = 0;
  for (const auto& [id, tr] : t.wrong_mother) {
    const std::size_t i = pd.at.at(id), tm = pd.at.at(tr.first), rm = pd.at.at(tr.second);
    if (pd.recs[i].mother != tr.second || tm == rm) ++bad_wm;
    if (k.founders == 1 ? depth[tm] != depth[rm] : root[tm] == root[rm]) ++bad_wm;
  }
  check(!t.wrong_mother.empty() && bad_wm == 0,
        label + "wrong mothers are recorded as listed, same generation, other line");

  if (k.founders == 1)
    check(line_label.size() == 1, label + "all sequenced records descend from one founder");
  if (k.chain > 0) {
    std::vector<std::int64_t> seq_depth;
    for (std::size_t i = 0; i < n; ++i)
      if (!pd.recs[i].hap.empty()) seq_depth.push_back(depth[i]);
    std::sort(seq_depth.begin(), seq_depth.end());
    std::int64_t gap = seq_depth.front();
    for (std::size_t j = 1; j < seq_depth.size(); ++j)
      gap = std::max(gap, seq_depth[j] - seq_depth[j - 1]);
    check(*std::max_element(depth.begin(), depth.end()) == k.chain - 1,
          label + "the line is G generations deep");
    check(gap <= 2 * k.chain / k.sequenced + 1,
          label + "sequenced records are spread along the line");
  }

  // Same seed, same bytes; another seed, other bytes.
  const fs::path again = dir / (k.name + ".again.txt"),
                 again_truth = dir / (k.name + ".again.truth");
  run(command(gen, k.args, again, again_truth));
  check(slurp(again) == text && slurp(again_truth) == slurp(truth),
        label + "same seed gives the same bytes");
  std::vector<std::string> other = k.args;
  other.push_back("--seed 99");
  run(command(gen, other, again, again_truth));
  check(slurp(again) != text, label + "another seed gives other bytes");
}

// Of the mothers with two or more children whose father is known: how many have children of
// more than one father.
double share_with_several_fathers(const Pedigree& pd) {
  std::map<std::int32_t, std::set<std::int32_t>> fathers;
  std::map<std::int32_t, int> children;
  for (const Rec& r : pd.recs)
    if (r.mother && r.father) {
      fathers[r.mother].insert(r.father);
      ++children[r.mother];
    }
  std::size_t mothers = 0, several = 0;
  for (const auto& [m, count] : children)
    if (count >= 2) {
      ++mothers;
      several += fathers[m].size() > 1;
    }
  return mothers ? static_cast<double>(several) / static_cast<double>(mothers) : 0.0;
}

// --scattered-sires draws the fathers from a stream of their own: the file holds the same
// records as without it, in the same order, but for the fathers, and most of those differ.
// Without it a woman's children share her husband (but for the planted wrong mothers); with
// it each child's father is drawn on its own.
void check_scattered_sires(const std::string& gen, const fs::path& dir, const Case& base) {
  Case k = base;
  k.name = "scattered-sires";
  k.args.push_back("--scattered-sires");
  check_case(gen, dir, k);
  const Pedigree plain = parse(slurp(dir / (base.name + ".txt")));
  const Pedigree scattered = parse(slurp(dir / (k.name + ".txt")));
  const std::string label = k.name + ": ";
  check(
      plain.error.empty() && scattered.error.empty() && plain.recs.size() == scattered.recs.size(),
      label + "as many records as without --scattered-sires");
  if (plain.recs.size() != scattered.recs.size()) return;
  std::size_t other_fields = 0, with_father = 0, moved = 0;
  for (std::size_t i = 0; i < plain.recs.size(); ++i) {
    const Rec &a = plain.recs[i], &b = scattered.recs[i];
    if (a.id != b.id || a.mother != b.mother || a.hap != b.hap ||
        (a.father == 0) != (b.father == 0))
      ++other_fields;
    with_father += a.father != 0;
    moved += a.father != b.father;
  }
  check(other_fields == 0, label + "the same records but for the fathers");
  check(moved * 2 > with_father, label + "most fathers drawn anew");
  check(share_with_several_fathers(plain) < 0.2,
        base.name + ": a mother's children share one father");
  check(share_with_several_fathers(scattered) > 0.9,
        label + "a mother's children have fathers of their own");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pedigree_check MAKE_PEDIGREE SCRATCH_DIR\n");
    return 2;
  }
  const std::string gen = argv[1];
  const fs::path dir = argv[2];
  fs::create_directories(dir);

  const std::vector<Case> cases = {
      {"families",
       {"--units 30000", "--sequenced 800", "--founders 150", "--generations 10",
        "--swap-rate 0.05", "--wrong-mother-rate 0.02", "--seed 7"},
       30000,
       800,
       150,
       0,
       0.05},
      {"clan",
       {"--units 20000", "--sequenced 600", "--founders 1", "--generations 12", "--swap-rate 0.1",
        "--wrong-mother-rate 0.01", "--seed 8"},
       20000,
       600,
       1,
       0,
       0.1},
      {"chain",
       {"--chain 5000", "--sequenced 200", "--swap-rate 0.02", "--wrong-mother-rate 0.001",
        "--seed 9"},
       5000 * 2 - 1 + 5000 / 2,
       200,
       1,
       5000,
       0.02},
  };
  for (const auto& k : cases) check_case(gen, dir, k);
  check_scattered_sires(gen, dir, cases[0]);
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
