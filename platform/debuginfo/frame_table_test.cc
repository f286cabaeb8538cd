#include "platform/debuginfo/frame_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/debuginfotest.h"
#include "platform/debuginfo/symbolizer.h"

namespace {

using platform::debuginfo::BuildFrameTable;
using platform::debuginfo::CompareTable;
using platform::debuginfo::Demangle;
using platform::debuginfo::FrameTable;
using platform::debuginfo::SourceFrame;
using platform::debuginfo::Symbolizer;
using platform::debuginfo::TableDifferences;

// The reader's answers as the table keeps them: demangled.
std::vector<std::vector<SourceFrame>> ReaderFrames(const Symbolizer& reader,
                                                   const std::vector<std::uint64_t>& addrs) {
  std::vector<std::vector<SourceFrame>> found = reader.FramesAt(addrs);
  for (std::vector<SourceFrame>& frames : found) {
    for (SourceFrame& f : frames) f.function = Demangle(f.function);
  }
  return found;
}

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
    p->want = ReaderFrames(*p->reader, p->addrs);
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
  std::string names_past_the_end = table;
  names_past_the_end[28] = static_cast<char>(names_past_the_end[28] + 1);  // the name area's size
  EXPECT_EQ(FrameTable::Over(names_past_the_end), nullptr);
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
  std::string cut = table;  // its last stretch's frames run past its end
  cut.replace(entry + 12, 4, std::string(reinterpret_cast<const char*>(&table[entry + 4]), 4));
  cut[entry + 12] = static_cast<char>(cut[entry + 12] + 3);
  cases.push_back({"block cut short", cut});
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

}  // namespace
