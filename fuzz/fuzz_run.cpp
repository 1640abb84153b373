// Fuzz target: whole runs in memory, detail on and off, checked against a small reference.
//
// Any byte string is a pedigree file. The target runs it twice through
// run_in_memory (detail on, detail off) and checks, besides the sanitizers:
// - the two runs agree on every common file, on standard error and on the exit
//   status, although one starts from tables of one entry that must grow;
// - every file ends its lines with CR LF and holds no bare CR or LF;
// - "main_output.txt" holds h x (h-1)/2 pair records after its header, each of
//   the form its pair calls for; every ERROR record is in "error_records.txt"
//   and nowhere else;
// - every unit in "Table1.txt" had a conflict, and the list is the greedy
//   choice a plain scan makes;
// - the counters of "Table2.txt" and of the closing lines agree with the files;
// - the detail lists and "misplaced_branches.txt" are those a direct walk of
//   the maternal lines gives;
// - a cycle on a sequenced maternal line ends the run with exit 1 and empty
//   files; malformed records are reported by number.
// The reference below reads the pedigree on its own and walks maternal lines
// one mother at a time; it is slow but plain. For inputs whose lines are too
// long for that walk, the ancestors are read from the pair records instead
// and only their form is checked.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/run.hpp"

namespace {

using matriline::MemoryRun;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

void expect_equal(const std::string& actual, const std::string& expected, const std::string& what) {
  if (actual == expected) return;
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto around = [&](const std::string& s) {
    const std::size_t from = at < 40 ? 0 : at - 40;
    return s.substr(from, 80);
  };
  fail(what + ": differs at byte " + std::to_string(at) + "\n  actual:   [" + around(actual) +
       "]\n  expected: [" + around(expected) + "]");
}

// ------------------------------------------------------------------ reference reader

bool is_space(unsigned char c) {
  return c == 32 || (c >= 9 && c <= 13);
}

enum class Int { ok, none, range };

Int parse_int(std::string_view t, std::size_t pos, std::int32_t& value) {
  while (pos < t.size() && is_space(static_cast<unsigned char>(t[pos]))) ++pos;
  bool negative = false;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) negative = t[pos++] == '-';
  if (pos >= t.size() || t[pos] < '0' || t[pos] > '9') return Int::none;
  long long v = 0;
  for (; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos) {
    v = v * 10 + (t[pos] - '0');
    if (v > 2147483648LL) return Int::range;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return Int::range;
  value = static_cast<std::int32_t>(v);
  return Int::ok;
}

struct Person {
  std::size_t order = 0;  // place in the order of first appearance
  std::int32_t mother = 0;
  bool has_mother = false;
  bool sequenced = false;
  std::string haplotype;  // the latest string of its records
};

struct Pedigree {
  std::int64_t records = 0;
  std::vector<std::int64_t> skipped;  // numbers of malformed records
  std::vector<std::int32_t> order;    // IDs in order of first appearance
  std::unordered_map<std::int32_t, Person> people;
  std::vector<std::int32_t> positions;  // IDs of the records with a haplotype

  Person& meet(std::int32_t id) {
    auto [it, fresh] = people.try_emplace(id);
    if (fresh) {
      it->second.order = order.size();
      order.push_back(id);
    }
    return it->second;
  }
  const Person& at(std::int32_t id) const { return people.at(id); }

  void enter(std::string_view t) {
    ++records;
    if (t.empty()) return;
    std::size_t cut[4];
    int found = 0;
    for (std::size_t from = 0; found < 4; ++found) {
      const std::size_t c = t.find(',', from);
      if (c == std::string_view::npos) break;
      cut[found] = c;
      from = c + 1;
    }
    std::int32_t ids[3] = {0, 0, 0};
    bool ok = found >= 3;
    for (int f = 0; ok && f < 3; ++f) ok = parse_int(t, cut[f] + 1, ids[f]) == Int::ok;
    if (!ok) {
      skipped.push_back(records);
      return;
    }
    meet(ids[0]);
    if (ids[1] != 0) meet(ids[1]);
    if (ids[2] != 0) meet(ids[2]);
    Person& p = people.at(ids[0]);  // meet() may have rehashed
    p.has_mother = ids[2] != 0;
    p.mother = ids[2];
    if (found == 4 && cut[3] + 1 < t.size()) {
      std::size_t b = cut[3] + 1;
      while (b < t.size() && is_space(static_cast<unsigned char>(t[b]))) ++b;
      std::size_t e = b;
      while (e < t.size() && !is_space(static_cast<unsigned char>(t[e]))) ++e;
      p.sequenced = true;
      p.haplotype = std::string(t.substr(b, e - b));
      positions.push_back(ids[0]);
    }
  }

  void read(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
      if (c == '\r') {
        enter(text);
        text.clear();
      } else if (c != '\n') {
        text.push_back(c);
      }
    }
  }

  // The maternal line of `id`, itself first; empty when it runs into a cycle.
  std::vector<std::int32_t> line(std::int32_t id) const {
    std::vector<std::int32_t> out;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t x = id;;) {
      if (!seen.insert(x).second) return {};
      out.push_back(x);
      const Person& p = at(x);
      if (!p.has_mother) return out;
      x = p.mother;
    }
  }
};

// ------------------------------------------------------------------ expected reports

std::string crlf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& file) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < file.size()) {
    std::size_t end = file.find("\r\n", from);
    if (end == std::string::npos) end = file.size();
    out.push_back(file.substr(from, end - from));
    from = end + 2;
  }
  return out;
}

std::string fixed6(std::int64_t num, std::int64_t den) {
  double v = 0.0;
  if (den != 0) {
    volatile long double q = static_cast<long double>(num) / static_cast<long double>(den);
    volatile long double p = q * 100.0L;
    v = static_cast<double>(p);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// Mother links the reference follows for one input at most; beyond that it
// reads the ancestors from the pair records and checks only their form.
constexpr std::size_t walk_budget = 4000000;

struct Pair {
  bool common = false;
  bool error = false;
};

const char* const header =
    "ID1,ID2,common ancestor exists (0/1),common ancestor ID,weight (path length),haplotype of "
    "ID1,haplotype of ID2, haplotype match (0/1),conflict in pedigree (ERROR/empty field)\n\n";

// Reads the pair records of "main_output.txt" when the reference does not walk
// the lines itself: checks each record's form and takes its ancestor flag.
std::vector<Pair> pairs_from_report(const Pedigree& ped, const std::vector<std::string>& lines) {
  const std::size_t h = ped.positions.size();
  std::vector<Pair> pairs;
  std::size_t n = 2;
  for (std::size_t j = 0; j < h; ++j) {
    const std::string& hj = ped.at(ped.positions[j]).haplotype;
    for (std::size_t k = j + 1; k < h; ++k, ++n) {
      const std::string& hk = ped.at(ped.positions[k]).haplotype;
      const bool match = hj == hk;
      const std::string& l = lines.at(n);
      const std::string prefix =
          std::to_string(ped.positions[j]) + "," + std::to_string(ped.positions[k]) + ",";
      expect(l.compare(0, prefix.size(), prefix) == 0,
             "pair record " + std::to_string(n - 1) + " names its pair");
      Pair p;
      std::string tail;
      if (l.compare(prefix.size(), 10, "0,N/A,N/A,") == 0) {
        tail = l.substr(prefix.size() + 10);
        expect(tail == hj + "," + hk + "," + (match ? "1" : "0"), "record without ancestor: " + l);
      } else {
        expect(l.compare(prefix.size(), 2, "1,") == 0, "record with ancestor: " + l);
        std::size_t pos = prefix.size() + 2;
        std::int32_t ancestor = 0, weight = 0;
        expect(parse_int(l, pos, ancestor) == Int::ok, "ancestor ID: " + l);
        pos = l.find(',', pos);
        expect(pos != std::string::npos && parse_int(l, pos + 1, weight) == Int::ok && weight >= 0,
               "weight: " + l);
        pos = l.find(',', pos + 1);
        tail = l.substr(pos + 1);
        p.common = true;
        p.error = !match;
        expect(tail == hj + "," + hk + (match ? ",1" : ",0,ERROR"), "record with ancestor: " + l);
        const bool same = ped.positions[j] == ped.positions[k];
        expect((weight == 0) == same && (!same || ancestor == ped.positions[j]),
               "weight 0 exactly for one individual's two records: " + l);
      }
      pairs.push_back(p);
    }
  }
  return pairs;
}

// Checks one detail-on run that ended normally against the reference.
void check_full_run(const Pedigree& ped, const MemoryRun& run) {
  const std::size_t h = ped.positions.size();
  const std::string& main_output = run.files.at("main_output.txt");
  const std::vector<std::string> lines = split_lines(main_output);
  const std::size_t pair_count = h < 2 ? 0 : h * (h - 1) / 2;
  expect(lines.size() == pair_count + 9,
         "main_output.txt holds h x (h-1)/2 pair records after its header (h = " +
             std::to_string(h) + ", lines " + std::to_string(lines.size()) + ")");
  expect_equal(main_output.substr(0, crlf(header).size()), crlf(header),
               "header of main_output.txt");

  // Pair by pair: the first common maternal ancestor by a direct walk.
  std::size_t walk_cost = 0;
  for (std::int32_t id : ped.positions) walk_cost += ped.line(id).size();
  walk_cost *= h;
  const bool walk = walk_cost < walk_budget;

  std::vector<Pair> pairs;
  std::string expected_main = header;
  std::set<std::int32_t> informative;
  if (walk) {
    std::vector<std::vector<std::int32_t>> lineage;
    for (std::int32_t id : ped.positions) lineage.push_back(ped.line(id));
    for (std::size_t j = 0; j < h; ++j) {
      std::unordered_map<std::int32_t, std::size_t> depth_in_j;
      for (std::size_t i = 0; i < lineage[j].size(); ++i) depth_in_j.emplace(lineage[j][i], i);
      const std::string& hj = ped.at(ped.positions[j]).haplotype;
      for (std::size_t k = j + 1; k < h; ++k) {
        const std::string& hk = ped.at(ped.positions[k]).haplotype;
        const bool match = hj == hk;
        Pair p;
        std::string rec =
            std::to_string(ped.positions[j]) + "," + std::to_string(ped.positions[k]) + ",";
        for (std::size_t m = 0; m < lineage[k].size(); ++m) {
          auto hit = depth_in_j.find(lineage[k][m]);
          if (hit == depth_in_j.end()) continue;
          p.common = true;
          p.error = !match;
          for (std::size_t x = 0; x < hit->second; ++x) informative.insert(lineage[j][x]);
          for (std::size_t x = 0; x < m; ++x) informative.insert(lineage[k][x]);
          rec += "1," + std::to_string(lineage[k][m]) + "," + std::to_string(hit->second + m) +
                 "," + hj + "," + hk + (match ? ",1" : ",0,ERROR");
          break;
        }
        if (!p.common) rec += "0,N/A,N/A," + hj + "," + hk + "," + (match ? "1" : "0");
        expected_main += rec + "\n";
        pairs.push_back(p);
      }
    }
    expected_main += "\n";
  } else {
    pairs = pairs_from_report(ped, lines);
  }

  // Conflict counts per unit and partners per position, in pair order.
  std::unordered_map<std::int32_t, std::int64_t> conflicts;
  std::vector<std::vector<std::size_t>> partners(h);
  std::string error_records;
  std::int64_t errors = 0, common = 0;
  {
    std::size_t n = 0;
    for (std::size_t j = 0; j < h; ++j)
      for (std::size_t k = j + 1; k < h; ++k, ++n) {
        if (pairs[n].common) ++common;
        if (!pairs[n].error) continue;
        ++errors;
        ++conflicts[ped.positions[j]];
        ++conflicts[ped.positions[k]];
        partners[j].push_back(k);
        partners[k].push_back(j);
        error_records += lines.at(n + 2) + "\r\n";
      }
    for (auto& list : partners) std::sort(list.begin(), list.end());
  }
  expect_equal(run.files.at("error_records.txt"), error_records,
               "error_records.txt holds every ERROR record of main_output.txt and nothing else");
  for (const auto& [name, bytes] : run.files) {
    if (name == "main_output.txt" || name == "error_records.txt") continue;
    expect(bytes.find(",ERROR\r\n") == std::string::npos, "an ERROR record stands in " + name);
  }
  std::int64_t max_conflicts = 0;
  for (const auto& [id, c] : conflicts) max_conflicts = std::max(max_conflicts, c);

  // Pruning by a plain scan in order of first position.
  std::vector<std::int32_t> units_by_position;
  {
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t id : ped.positions)
      if (seen.insert(id).second) units_by_position.push_back(id);
  }
  std::unordered_map<std::int32_t, std::int64_t> open = conflicts;
  std::string table1 = "ID of conflicting unit; Haplotype; No. of conflicts\n\n";
  std::vector<std::int32_t> removed;
  for (;;) {
    std::int64_t best = 0;
    std::int32_t chosen = 0;
    for (std::int32_t id : units_by_position) {
      auto it = open.find(id);
      if (it != open.end() && it->second > best) {
        best = it->second;
        chosen = id;
      }
    }
    if (best == 0) break;
    removed.push_back(chosen);
    table1 += std::to_string(chosen) + ", " + ped.at(chosen).haplotype + "  \t" +
              std::to_string(best) + "\n";
    open[chosen] = 0;
    for (std::size_t j = 0; j < h; ++j) {
      if (ped.positions[j] != chosen) continue;
      for (std::size_t k : partners[j]) --open[ped.positions[k]];
    }
  }
  expect_equal(run.files.at("Table1.txt"), crlf(table1), "Table1.txt: the greedy removals");
  for (std::int32_t id : removed)
    expect(conflicts[id] > 0, "removed unit " + std::to_string(id) + " had a conflict");

  // Misplaced check by a walk up each removed unit's line.
  std::string branches;
  std::int64_t pruned = static_cast<std::int64_t>(removed.size()), branch_count = 0;
  for (std::int32_t id : removed) {
    const std::vector<std::int32_t> up = ped.line(id);
    const std::string& hap = ped.at(id).haplotype;
    std::size_t hits = 0, furthest = 0;
    for (std::size_t d = 1; d < up.size(); ++d) {
      const Person& a = ped.at(up[d]);
      if (!a.sequenced || a.haplotype != hap) continue;
      ++hits;
      furthest = d;
      branches += "ancestor with equal haplotype:  " + hap + "  " + hap +
                  "   ID=" + std::to_string(id) + "  ancestor_ID=" + std::to_string(up[d]) +
                  "  distance=" + std::to_string(d) + "\n";
    }
    if (hits == 0) continue;
    for (std::size_t d = 0; d <= furthest; ++d) branches += std::to_string(up[d]) + "\n";
    branches += "\n";
    --pruned;
    if (hits == 1) ++branch_count;
  }
  expect_equal(run.files.at("misplaced_branches.txt"), crlf(branches), "misplaced_branches.txt");

  // Detail lists, in order of first appearance and of position.
  std::string conflicting_all = "ID;   number of conflicts\n\n";
  std::string informative_list;
  std::int64_t participating = 0;
  for (std::int32_t id : ped.order) {
    if (informative.count(id)) informative_list += std::to_string(id) + "\n";
    auto it = conflicts.find(id);
    if (it == conflicts.end()) continue;
    ++participating;
    conflicting_all += std::to_string(id) + ";  " + std::to_string(it->second) + "\n";
  }
  expect_equal(run.files.at("conflicting_all.txt"), crlf(conflicting_all), "conflicting_all.txt");
  std::string matrix;
  for (std::size_t j = 0; j < h; ++j) {
    if (!conflicts.count(ped.positions[j])) continue;
    matrix += std::to_string(ped.positions[j]) + ":";
    for (std::size_t k : partners[j]) matrix += std::to_string(ped.positions[k]) + ",";
    matrix += "\n";
  }
  expect_equal(run.files.at("explicit_matrix_of_conflicts.txt"), crlf(matrix),
               "explicit_matrix_of_conflicts.txt");
  std::int64_t informative_count = static_cast<std::int64_t>(informative.size());
  if (walk) {
    expect_equal(run.files.at("informative_list.txt"), crlf(informative_list),
                 "informative_list.txt");
  } else {
    informative_count =
        static_cast<std::int64_t>(split_lines(run.files.at("informative_list.txt")).size());
  }

  // Closing lines and Table2.txt from the counters above.
  const std::string first = removed.empty() ? "0" : std::to_string(removed.front());
  const std::int64_t hc = static_cast<std::int64_t>(h);
  const std::int64_t removed_count = static_cast<std::int64_t>(removed.size());
  const std::string summary =
      "\n" + std::to_string(errors) + " errors in " + std::to_string(common) +
      " common ancestors out of " + std::to_string(hc) + " x " + std::to_string(hc) +
      " total cases with haplotypes\n" + "maximal_conflict_count=" + std::to_string(max_conflicts) +
      "  found for unit=" + first +
      "  \nINFORMATIVE_UNITS_COUNT = " + std::to_string(informative_count) +
      "  total_conflict_units_count=" + std::to_string(participating) + "\n" +
      "actual number of conflicting or misplaced units=" + std::to_string(removed_count) + "\n" +
      "PRUNED NUMBER OF CONFLICTING UNITS = " + std::to_string(pruned) + "\n" + "there are " +
      std::to_string(removed_count - pruned + branch_count) + " misplaced units in " +
      std::to_string(branch_count) + " branches\n";
  if (walk) {
    expect_equal(main_output, crlf(expected_main + summary.substr(1)), "main_output.txt");
  } else {
    const std::string tail = crlf(summary);
    expect(main_output.size() >= tail.size(), "closing lines of main_output.txt");
    expect_equal(main_output.substr(main_output.size() - tail.size()), tail,
                 "closing lines of main_output.txt");
  }
  const std::string table2 =
      "No. of individuals in pedigree\t\t\t\t" + std::to_string(ped.records) + "\n" +
      "No. of individuals with sequenced haplotype\t\t" + std::to_string(hc) + "\n" +
      "No. of pairwise mismatches\t\t\t\t\t" + std::to_string(errors) + "\n" +
      "Maximal no. of conflicts/individual\t\t\t\t" + std::to_string(max_conflicts) + " / " +
      first + "\n" + "No. of informative individuals\t\t\t\t" + std::to_string(informative_count) +
      "\n" + "No. of individuals participating in conflicts\t\t" + std::to_string(participating) +
      "\n" + "No. of conflicting or misplaced individuals\t\t" + std::to_string(removed_count) +
      "\n" + "Pruned no. of conflicting individuals\t\t\t" + std::to_string(pruned) + "\n" +
      "------------------------------------------------------------------\n" +
      "HC index = " + fixed6(removed_count, hc) +
      ", IC index = " + fixed6(removed_count, informative_count) +
      ", MISPLACED index = " + fixed6(removed_count - pruned, removed_count) + "\n";
  expect_equal(run.files.at("Table2.txt"), crlf(table2),
               "Table2.txt: the counters agree with the files");
}

void check_line_ends(const MemoryRun& run) {
  for (const auto& [name, bytes] : run.files) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r')
        expect(i + 1 < bytes.size() && bytes[i + 1] == '\n', name + ": CR without LF");
      if (bytes[i] == '\n') expect(i > 0 && bytes[i - 1] == '\r', name + ": LF without CR");
    }
    expect(bytes.empty() || bytes.size() >= 2, name + ": ends inside a line");
    if (!bytes.empty())
      expect(bytes.compare(bytes.size() - 2, 2, "\r\n") == 0, name + ": last line without CR LF");
  }
}

void check_diagnostics(const Pedigree& ped, const std::string& diagnostics) {
  std::vector<std::int64_t> reported;
  std::size_t from = 0;
  while (from < diagnostics.size()) {
    const std::size_t end = diagnostics.find('\n', from);
    expect(end != std::string::npos, "standard error ends with a line break");
    const std::string_view line(diagnostics.data() + from, end - from);
    expect(line.substr(0, 11) == "matriline: ",
           "diagnostic begins with \"matriline: \": " + std::string(line));
    constexpr std::string_view skipped = "; record skipped";
    if (line.size() > skipped.size() && line.substr(line.size() - skipped.size()) == skipped) {
      expect(line.substr(11, 7) == "record ",
             "skip message names the record: " + std::string(line));
      std::int32_t n = 0;
      expect(parse_int(line, 18, n) == Int::ok,
             "skip message names the record: " + std::string(line));
      reported.push_back(n);
    }
    from = end + 1;
  }
  expect(reported == ped.skipped, "every malformed record is reported once, by its number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Pedigree ped;
  ped.read(input);

  bool cycle = false;
  for (std::int32_t id : ped.positions) cycle = cycle || ped.line(id).empty();

  // The detail-on run starts from tables of one entry, so that every table
  // grows while the input is read; the detail-off run starts at the usual
  // lengths. Both must give the same reports.
  matriline::Capacities tiny;
  for (std::size_t* length :
       {&tiny.ID_table, &tiny.father_table, &tiny.mother_table, &tiny.haplotype_table,
        &tiny.conflict_count, &tiny.informative_node, &tiny.h_list, &tiny.first_pedigre,
        &tiny.second_pedigre, &tiny.misplaced})
    *length = 1;
  const MemoryRun on = matriline::run_in_memory(input, true, tiny);
  const MemoryRun off = matriline::run_in_memory(input, false);

  expect(on.out.empty() && off.out.empty(), "nothing on standard output");
  expect_equal(off.diagnostics, on.diagnostics, "standard error with detail off and on");
  expect(off.exit_status == on.exit_status, "exit status with detail off and on");
  expect(on.files.size() == 8 && off.files.size() == 4,
         "eight files with detail on, four with it off");
  for (const auto& [name, bytes] : off.files) {
    expect(on.files.count(name) == 1, name + " with detail off only");
    expect_equal(bytes, on.files.at(name), name + " with detail off and on");
  }
  check_line_ends(on);
  check_diagnostics(ped, on.diagnostics);

  if (cycle) {
    expect(on.exit_status == 1, "a cycle on a sequenced line ends the run with exit 1");
    expect(on.diagnostics.find("mother links form a cycle") != std::string::npos,
           "the cycle is named");
    for (const auto& [name, bytes] : on.files)
      expect(bytes.empty(), name + " stays empty after a cycle");
    return 0;
  }
  expect(on.exit_status == 0,
         "exit 0 without a cycle on a sequenced line; stderr: " + on.diagnostics);
  check_full_run(ped, on);
  return 0;
}
