#include "platform/debuginfo/frame_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/debuginfotest.h"
#include "platform/debuginfo/symbolizer.h"

namespace {

using platform::debuginfo::BuildFrameTable;
using platform::debuginfo::CompareTable;
using platform::debuginfo::FinishedFrames;
using platform::debuginfo::FrameTable;
using platform::debuginfo::PutUleb;
using platform::debuginfo::SourceFrame;
using platform::debuginfo::Symbolizer;
using platform::debuginfo::TableDifferences;

// A program built with this build's compiler and flags, the reader's
// answers at addresses where an answer may change, the ones just below and
// the middle of the stretches between, and its table in blocks of a few
// dozen stretches, so that lookups cross many blocks and restart points.
// Every stretch of the first few thousand, then a spread of the rest, so
// that the tests stay quick in the sanitizers' builds. Made once.
struct Probe {
  std::unique_ptr<Symbolizer> reader;
  std::vector<std::uint64_t> addrs;
  std::vector<std::vector<SourceFrame>> want;  // at addrs[i]
  std::string table;
};

const Probe& TheProbe() {
  static const Probe* const probe = [] {
    auto* p = new Probe;
    p->reader = Symbolizer::Open(NO_BUILD_ID_PROBE);
    if (p->reader == nullptr) return p;
    std::vector<std::uint64_t> bounds = p->reader->CodeBounds();
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    p->addrs = {0, 1, ~std::uint64_t{0}};
    constexpr std::size_t kEvery = 2000;
    const std::size_t stride = bounds.size() / kEvery + 1;
    for (std::size_t i = 0; i < bounds.size(); i += i < kEvery ? 1 : stride) {
      p->addrs.push_back(bounds[i]);
      p->addrs.push_back(bounds[i] - 1);
      if (i + 1 < bounds.size()) p->addrs.push_back(bounds[i] + (bounds[i + 1] - bounds[i]) / 2);
    }
    p->want = FinishedFrames(*p->reader, p->addrs);
    p->table = BuildFrameTable(*p->reader, 600);
    return p;
  }();
  return *probe;
}

TableDifferences Compare(const FrameTable& table) {
  const Probe& p = TheProbe();
  return CompareTable(p.addrs, table.FramesAt(p.addrs), p.want);
}

TEST(FrameTableTest, AnswersAsTheReaderDoes) {
  const Probe& p = TheProbe();
  ASSERT_NE(p.reader, nullptr);
  ASSERT_GT(p.addrs.size(), 3000u);
  std::size_t named = 0;
  for (const auto& frames : p.want) named += !frames.empty();
  EXPECT_GT(named, p.addrs.size() / 2);
  const std::unique_ptr<FrameTable> table = FrameTable::Over(p.table);
  ASSERT_NE(table, nullptr);
  const TableDifferences d = Compare(*table);
  EXPECT_EQ(d.untold, 0u);
  EXPECT_EQ(d.wrong, 0u) << "of " << p.addrs.size() << " addresses; the first ones:" << d.report;
}

// A table cut short or whose header lies opens as none.
TEST(FrameTableTest, DamagedHeaderOpensAsNone) {
  const std::string& table = TheProbe().table;
  ASSERT_GT(table.size(), 64u);
  for (const std::size_t size : {std::size_t{0}, std::size_t{8}, std::size_t{31}, std::size_t{32},
                                 table.size() / 2, table.size() - 1}) {
    EXPECT_EQ(FrameTable::Over(std::string_view(table).substr(0, size)), nullptr) << size;
  }
  std::string bad_magic = table;
  bad_magic[0] ^= 1;
  EXPECT_EQ(FrameTable::Over(bad_magic), nullptr);
  for (const std::size_t field : {16, 20, 24, 28}) {  // the block count, the areas' sizes
    std::string lying = table;
    std::uint32_t v;
    std::memcpy(&v, lying.data() + field, 4);
    ++v;
    std::memcpy(lying.data() + field, &v, 4);
    EXPECT_EQ(FrameTable::Over(lying), nullptr) << field;
  }
}

// A damaged index or block costs the answers for the addresses it holds,
// never a wrong answer, and the rest of the table still answers.
TEST(FrameTableTest, DamagedBlocksCannotTell) {
  const std::string& table = TheProbe().table;
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, table.data() + at, 4);
    return v;
  };
  const std::uint32_t blocks = u32(16);
  ASSERT_GT(blocks, 10u);
  const std::size_t blocks_at = 32 + std::size_t{blocks} * 8 + u32(20);
  const std::size_t middle = blocks / 2;  // a block's index entry, and its bytes
  const std::size_t entry = 32 + middle * 8;
  const std::size_t block_start = blocks_at + u32(entry + 4);
  const std::size_t block_end = blocks_at + u32(entry + 12);

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  std::string zeroed = table;
  std::fill(zeroed.begin() + block_start, zeroed.begin() + block_end, '\0');
  cases.push_back({"zeroed block", zeroed});
  std::string disordered = table;  // a block starting where the one before does
  std::memcpy(disordered.data() + entry, table.data() + entry - 8, 4);
  cases.push_back({"index out of order", disordered});
  std::string backwards = table;  // a block whose bytes lie before the previous one's
  std::memcpy(backwards.data() + entry + 4, table.data() + entry - 4, 4);
  cases.push_back({"blocks out of order", backwards});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<FrameTable> damaged = FrameTable::Over(c.bytes);
    ASSERT_NE(damaged, nullptr);
    const TableDifferences d = Compare(*damaged);
    EXPECT_GT(d.untold, 0u);
    EXPECT_LT(d.untold, TheProbe().addrs.size() / 4);
    EXPECT_EQ(d.wrong, 0u) << d.report;
  }
}

// Lookups from several threads at once, each asking again what another
// may have asked: the same answers as the reader's.
TEST(FrameTableTest, ThreadsShareTheAnswersKept) {
  const Probe& p = TheProbe();
  const std::unique_ptr<FrameTable> table = FrameTable::Over(p.table);
  ASSERT_NE(table, nullptr);
  std::vector<TableDifferences> found(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < found.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        found[t] = CompareTable(p.addrs, table->FramesAt(p.addrs), p.want);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const TableDifferences& d : found) {
    EXPECT_EQ(d.untold, 0u);
    EXPECT_EQ(d.wrong, 0u) << d.report;
  }
}

// A table of one block, at address 0x1000, of the given stretches, with
// the given file and long-name areas: what a damaged or hostile table may
// claim.
std::string HandMadeTable(const std::string& files, const std::string& stretches,
                          const std::string& names) {
  std::string block;
  PutUleb(&block, 1);  // one restart point, at the block's start
  PutUleb(&block, 0);
  PutUleb(&block, 0);
  PutUleb(&block, 0);  // no short names
  block += stretches;
  std::string table("PCFRAME1", 8);
  const auto u32 = [&](std::uint32_t v) { table.append(reinterpret_cast<const char*>(&v), 4); };
  const std::uint64_t base = 0x1000;
  table.append(reinterpret_cast<const char*>(&base), 8);
  u32(1);
  u32(static_cast<std::uint32_t>(files.size()));
  u32(static_cast<std::uint32_t>(block.size()));
  u32(static_cast<std::uint32_t>(names.size()));
  u32(0);  // the block: at the base address, at the block area's start
  u32(0);
  return table + files + block + names;
}

// A stretch head and its own frames, each naming `name` (an offset and a
// size in the long-name area) and `file` (in the file area).
std::string Stretch(std::uint64_t step, std::uint64_t keep, std::uint64_t count,
                    std::uint64_t name_size, std::uint64_t file_size) {
  std::string own;
  for (std::uint64_t j = 0; j < count; ++j) {
    PutUleb(&own, 0);
    PutUleb(&own, name_size << 2);
    PutUleb(&own, 0);
    PutUleb(&own, file_size);
    PutUleb(&own, 1);
  }
  std::string out;
  PutUleb(&out, step);
  PutUleb(&out, keep);
  PutUleb(&out, count);
  PutUleb(&out, own.size());
  return out + own;
}

// Answers far larger than any program's cannot tell: the memory a lookup
// takes is bounded whatever the table claims.
TEST(FrameTableTest, HugeAnswersCannotTell) {
  const std::string mib(1 << 20, 'x');
  struct Case {
    const char* name;
    std::string table;
  };
  const Case cases[] = {
      {"many frames naming a long file", HandMadeTable(mib, Stretch(0, 0, 256, 1, mib.size()), "n")},
      {"a name longer than an answer", HandMadeTable("f", Stretch(0, 0, 1, mib.size(), 1), mib)},
      {"frames shared past the limit",
       HandMadeTable("f", Stretch(0, 0, 256, 1, 1) + Stretch(1, 256, 1, 1, 1), "n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<FrameTable> table = FrameTable::Over(c.table);
    ASSERT_NE(table, nullptr);
    const auto got = table->FramesAt({0x1000, 0x1001});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1].has_value());
  }
  // A sound one of the same shape answers.
  const std::string sound = HandMadeTable("f", Stretch(0, 0, 2, 1, 1) + Stretch(1, 2, 1, 1, 1), "n");
  const std::unique_ptr<FrameTable> small = FrameTable::Over(sound);
  ASSERT_NE(small, nullptr);
  const auto got = small->FramesAt({0x1000, 0x1001});
  ASSERT_TRUE(got[0].has_value());
  EXPECT_EQ(got[0]->size(), 2u);
  ASSERT_TRUE(got[1].has_value());
  EXPECT_EQ(got[1]->size(), 3u);
  EXPECT_EQ(got[1]->front().function, "n");
  EXPECT_EQ(got[1]->front().file, "f");
}

}  // namespace
