// A table read in chunks on a pool gives the pedigree and the warnings of
// the one-thread reading, byte for byte: random tables with repeated IDs,
// parents before and after their own rows, families, missing and breaking
// values, unreadable rows and haplotype tables, read with tiny chunks so
// that every path of the batches is taken.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "intake/pedigree_forms.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {
namespace {

struct TableShape {
  bool families = false;
  bool facts = false;  // sex, birth and herd columns
  bool crlf = false;
  bool haplotype_table = false;
};

// One value of `choices`, by its index drawn from `rng`.
template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& choices) {
  return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng)];
}

bool chance(std::mt19937& rng, int percent) {
  return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
}

// A random table: IDs drawn from a small pool (so that individuals repeat
// and parents come before and after their own rows), with odd rows among
// them.
std::string random_table(std::uint32_t seed, const TableShape& shape) {
  std::mt19937 rng(seed);
  const int pool_size = std::uniform_int_distribution<int>(5, 120)(rng);
  std::vector<std::string> ids;
  for (int i = 0; i < pool_size; ++i) {
    std::string id = "A" + std::to_string(i);
    if (chance(rng, 10)) id = "a-very-long-identifier-" + std::to_string(i);
    if (chance(rng, 3)) id = "\"B;" + std::to_string(i) + "\"";  // breaks the reports
    ids.push_back(id);
  }
  const std::vector<std::string> missing = {"", "0", "NA", "?", "UNK", " "};
  const std::vector<std::string> haplotypes = {"",   "H1", "H2",       "H1a", "NA",
                                               "??", "0",  "\"H\nx\"", "K"};
  const std::vector<std::string> families = {"", "F1", "F2", "\"F\t3\""};
  const std::vector<std::string> names = {"", "Karl", "\"Rolf \"\"the Fair\"\"\"", "\"two\nlines\"",
                                          "Anna Maria Johansdottir"};
  const std::string end = shape.crlf ? "\r\n" : "\n";
  std::string out = "id,father,mother,haplotype,name";
  if (shape.families) out += ",family";
  if (shape.facts) out += ",sex,birth,herd";
  out += end;
  const int rows = std::uniform_int_distribution<int>(0, 400)(rng);
  for (int r = 0; r < rows; ++r) {
    const int odd = std::uniform_int_distribution<int>(0, 99)(rng);
    if (odd < 2) {
      out += end;  // a blank line
      continue;
    }
    if (odd < 4) {
      out += pick(rng, ids) + end;  // too few fields
      continue;
    }
    if (odd < 5) {
      out += "\"open," + pick(rng, ids) + end;  // a quote never closed
      continue;
    }
    if (odd < 6) {
      out += "\"x\"y," + pick(rng, ids) + ",z" + end;  // text after a quote
      continue;
    }
    const auto parent = [&] { return chance(rng, 25) ? pick(rng, missing) : pick(rng, ids); };
    std::string id = chance(rng, 3) ? pick(rng, missing) : pick(rng, ids);
    out +=
        id + "," + parent() + "," + parent() + "," + pick(rng, haplotypes) + "," + pick(rng, names);
    if (shape.families) out += "," + pick(rng, families);
    if (shape.facts)
      out += "," + pick(rng, std::vector<std::string>{"", "M", "F", "2"}) + "," +
             pick(rng, std::vector<std::string>{"", "1990", "2001-03-04", "x"}) + "," +
             pick(rng, std::vector<std::string>{"", "H-1", "H-2", "NA"});
    out += end;
  }
  return out;
}

std::string random_samples(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out = "id,haplotype,family\n";
  for (int i = 0; i < 60; ++i)
    out += "A" + std::to_string(i % 40) + "," +
           pick(rng, std::vector<std::string>{"H1", "H2", "K"}) + "," +
           pick(rng, std::vector<std::string>{"", "F1", "F2"}) + "\n";
  return out;
}

// Everything the reading gives: the pedigree's tables and texts, and the
// warnings.
std::string reading_of(const std::string& table, const FormOptions& options,
                       const std::string* samples_text, WorkerPool* pool,
                       const TextReading& reading) {
  std::string said;
  Diagnostics d{nullptr, &said};
  SampleTable samples;
  if (samples_text != nullptr)
    samples = read_sample_table(*samples_text, "samples.csv", options, d);
  Pedigree p = read_text_form(table, Pedigree(), "herd.csv", options,
                              samples_text != nullptr ? &samples : nullptr, d, pool, reading);
  if (samples_text != nullptr) samples.report_unused(d, "samples.csv");
  std::ostringstream out;
  out << "units " << p.unit_count << " records " << p.record_count << "\n";
  for (std::int32_t u = 0; u < p.unit_count; ++u) {
    out << u << " " << p.ID_table[u] << " " << p.father_table[u] << " " << p.mother_table[u] << " ["
        << p.id_labels[static_cast<std::size_t>(u)] << "]";
    if (static_cast<std::size_t>(u) < p.unit_names.size())
      out << " name [" << p.unit_names[static_cast<std::size_t>(u)] << "]";
    out << "\n";
  }
  out << "names " << p.unit_names.size() << "\n";
  const SampleList& s = p.samples;
  out << "samples " << s.kept << " " << s.file << "\n";
  for (std::size_t i = 0; i < s.size(); ++i)
    out << s.unit[i] << " " << s.first_row[i] << " " << s.line[i] << " [" << s.haplotype[i]
        << "]\n";
  const RecordedFacts& f = p.facts;
  out << "facts " << f.sex.size() << " " << f.birth_year.size() << " " << f.herd.size() << " "
      << f.family.size() << "\n";
  for (std::size_t u = 0; u < f.sex.size(); ++u) out << int{f.sex[u]} << " ";
  for (const auto year : f.birth_year) out << year << " ";
  for (const auto herd : f.herd) out << herd << " ";
  for (const auto family : f.family) out << family << " ";
  out << "\nsaid:\n" << said;
  return out.str();
}

TEST(TextBatches, GiveTheOneThreadReadingOnRandomTables) {
  WorkerPool pool(3);
  const std::size_t chunk_sizes[] = {1, 40, 333, 4096};
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    TableShape shape;
    shape.families = seed % 3 == 0;
    shape.facts = seed % 2 == 0;
    shape.crlf = seed % 5 == 0;
    shape.haplotype_table = seed % 4 == 1;
    const std::string table = random_table(seed, shape);
    const std::string samples = random_samples(seed);
    FormOptions options;
    options.form = InputForm::table;
    if (seed % 7 == 0) options.missing.more_parents = {"UNK"};
    if (seed % 6 == 5) options.line = Line::paternal;
    const std::string* samples_text = shape.haplotype_table ? &samples : nullptr;
    const std::string alone = reading_of(table, options, samples_text, nullptr, {});
    for (const std::size_t chunk : chunk_sizes) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", chunks of " + std::to_string(chunk));
      EXPECT_EQ(reading_of(table, options, samples_text, &pool, {0, chunk, 4}), alone);
    }
  }
}

}  // namespace
}  // namespace matriline
