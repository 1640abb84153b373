// The native reader's haplotype codes and repeated records, entered on
// several threads: the same codes, h_list, warnings and sex-role record
// numbers as one record after another gives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "intake/haplotype_codes.hpp"
#include "intake/pedigree_reader.hpp"
#include "platform/worker_pool.hpp"
#include "support/serial_registration.hpp"

namespace matriline {
namespace {

using Ints = std::vector<std::int32_t>;

// How the reader takes its input: bytes in memory, which it enters chunk by
// chunk, or a pipe, whose length it does not know, so that it settles each
// chunk's parts while it looks up the next one's IDs.
enum class Source { memory, pipe };

Pedigree read_from(Source source, const std::string& bytes, Diagnostics& says, WorkerPool& pool) {
  if (source == Source::memory) return read_pedigree_bytes(bytes, Pedigree{}, {}, says, pool);
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(ends[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  Pedigree read = read_pedigree(ends[0], Pedigree{}, {}, says, pool);
  writer.join();
  ::close(ends[0]);
  return read;
}

std::string expect_source_equals_serial(Source source, const std::string& bytes) {
  WorkerPool pool;
  std::string said;
  Diagnostics says{nullptr, &said};
  const Pedigree a = read_from(source, bytes, says, pool);
  test_support::SerialIntake serial;
  serial.enter_all(bytes);
  const Pedigree& b = serial.pedigree;
  EXPECT_EQ(a.record_count, b.record_count);
  EXPECT_EQ(a.unit_count, b.unit_count);
  if (a.unit_count != b.unit_count) return said;
  const auto units = static_cast<std::size_t>(a.unit_count);
  auto first = [units](const UnitTable& t) { return Ints(t.begin(), t.begin() + units); };
  EXPECT_EQ(first(a.ID_table), first(b.ID_table));
  EXPECT_EQ(first(a.father_table), first(b.father_table));
  EXPECT_EQ(first(a.mother_table), first(b.mother_table));
  EXPECT_EQ(first(a.haplotype_table), first(b.haplotype_table));
  EXPECT_EQ(a.h_list, b.h_list);
  EXPECT_EQ(a.h_count, b.h_count);
  EXPECT_EQ(a.haplotype_strings, b.haplotype_strings);
  EXPECT_EQ(a.haplotype_count, b.haplotype_count);
  EXPECT_EQ(said, serial.diagnostics);
  return said;
}

// Reads `bytes` with the reader, from each source, and record by record,
// and expects the same tables, lists and messages; returns the reader's
// messages.
std::string expect_reader_equals_serial(const std::string& bytes) {
  std::string said;
  for (const Source source : {Source::memory, Source::pipe}) {
    SCOPED_TRACE(source == Source::memory ? "from memory" : "from a pipe");
    said = expect_source_equals_serial(source, bytes);
  }
  return said;
}

std::string record(std::int32_t id, std::int32_t father, std::int32_t mother,
                   const std::string& haplotype = "") {
  std::string r =
      "C," + std::to_string(id) + "," + std::to_string(father) + "," + std::to_string(mother);
  if (!haplotype.empty()) r += "," + haplotype;
  return r + "\r\n";
}

// Far more distinct haplotypes than the usual 500 (the code 501 stays
// reserved), first seen in an order that is not their texts' order, in
// every piece of several chunks, some texts seen again only in later
// chunks: the codes go out in order of first appearance.
TEST(ParallelHaplotypes, CodesFollowFirstAppearanceOverPiecesAndChunks) {
  std::string bytes;
  constexpr std::int32_t count = 260000;  // several chunks of several pieces
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::int32_t text = (i * 7919) % (i < count / 2 ? 1700 : 2600);
    bytes += record(i, 0, i > 1 ? i / 2 : 0, i % 3 == 0 ? "" : "H" + std::to_string(text));
  }
  expect_reader_equals_serial(bytes);
}

// Individuals with second and third records: some keep their mother and
// change their father, some change or drop their mother, with haplotypes
// repeated, replaced or left out. The units in both roles are named with
// the record that gave each link: for a father link, the child's last
// record, also when that record kept an earlier mother. Skipped records and
// records of individuals named as their own parent come between.
TEST(ParallelHaplotypes, RepeatedRecordsAsRecordByRecord) {
  std::string bytes;
  constexpr std::int32_t count = 60000;
  for (std::int32_t i = 1; i <= count; ++i) {
    bytes += record(i, 0, 100000 + i % 500, i % 4 == 1 ? "H" + std::to_string(i % 7) : "");
    if (i % 997 == 0) bytes += "C,x," + std::to_string(i) + ",0\r\n" + record(-i, 0, -i);
  }
  // Units 200001-200008 are mothers here, and fathers by repeats below.
  for (std::int32_t j = 1; j <= 8; ++j) bytes += record(300000 + j, 0, 200000 + j);
  for (std::int32_t i = 5; i <= count; i += 1000) {
    const std::int32_t j = (i / 1000) % 8 + 1;
    const std::int32_t mother = 100000 + i % 500;
    switch ((i / 1000) % 4) {
      case 0:  // the same mother, another father: the father's link is this record's
        bytes += record(i, 200000 + j, mother, "H" + std::to_string(i % 5));
        break;
      case 1:  // the same mother twice more, the father set by the second
        bytes += record(i, 0, mother);
        bytes += record(i, 200000 + j, mother, "H" + std::to_string(i % 7));
        break;
      case 2:  // another mother, then the same one again with a father
        bytes += record(i, 0, 400000);
        bytes += record(i, 200000 + j, 400000, "H1");
        break;
      default:  // no mother, then the first one back
        bytes += record(i, 200000 + j, 0);
        bytes += record(i, 0, mother, "H2");
        break;
    }
  }
  const std::string said = expect_reader_equals_serial(bytes);
  EXPECT_NE(said.find("is recorded both as a mother"), std::string::npos);
  EXPECT_NE(said.find("already has a haplotype from record"), std::string::npos);
  EXPECT_NE(said.find("is recorded as its own parent"), std::string::npos);
}

// Local codes count the distinct texts of a piece in order of first
// appearance, past the growth of the table; the empty text is one too.
TEST(ParallelHaplotypes, LocalCodesInOrderOfFirstAppearance) {
  std::vector<std::string> texts;  // the local table keeps views of them
  for (int i = 0; i < 300; ++i) texts.push_back("T" + std::to_string(i));
  LocalHaplotypes local;
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < 300; ++i) {
      EXPECT_EQ(local.intern(texts[i]), i);
      EXPECT_EQ(local.intern("T0"), 0u);
    }
    EXPECT_EQ(local.intern(""), 300u);
    EXPECT_EQ(local.intern("T299"), 299u);
    EXPECT_EQ(local.size(), 301u);
    EXPECT_EQ(local.text(17), "T17");
    local.clear();
  }
}

}  // namespace
}  // namespace matriline
