#include "platform/debuginfo/frame_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/debuginfo/symbolizer.h"

namespace platform::debuginfo {

namespace {

constexpr char kMagic[8] = {'P', 'C', 'F', 'R', 'A', 'M', 'E', '1'};
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kIndexEntrySize = 8;
// The first read of a table: its header, index and file names in most
// programs.
constexpr std::size_t kFirstRead = 8192;
// No part of a sound table comes near these: its header, index and file
// names; a block; the frames of an answer, and the text of their names and
// files. A table that claims more cannot tell, so that a damaged one costs
// no more memory than a sound one.
constexpr std::uint64_t kMaxHead = std::uint64_t{1} << 26;
constexpr std::uint64_t kMaxBlock = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxFrames = 256;
constexpr std::uint64_t kMaxAnswerText = 64 * 1024;
// The answers a table keeps for asking again, by the text they hold: a
// second trace in a run shares most of its frames with the first.
constexpr std::size_t kRememberedText = 256 * 1024;
// Names no longer than this are kept in each block that uses them, so that
// a lookup reads them with the block; the longer ones, once, in the name
// area.
constexpr std::size_t kPooledName = 80;
// Every this many stretches a block has a restart point: a stretch that
// shares no frames with the one before, listed at the block's start, so a
// lookup passes over no more stretches than this.
constexpr std::uint64_t kRestartInterval = 16;
// Names no more than this far apart are read together, up to a block's
// size.
constexpr std::uint64_t kNameGap = 1024;
constexpr std::uint64_t kMaxNameRead = kFrameTableBlock;

void AppendU32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void AppendU64(std::string* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void AppendUleb(std::string* out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out->push_back(static_cast<char>(b));
  } while (v != 0);
}

// Strings each kept once, in the order first asked for.
class StringArea {
 public:
  std::uint64_t At(const std::string& s) {
    auto [it, added] = at_.try_emplace(s, bytes_.size());
    if (added) bytes_.append(s);
    return it->second;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::unordered_map<std::string, std::uint64_t> at_;
};

// A string of the table: where it lies in its area, and how long it is.
struct Ref {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

// A frame as a block holds it.
struct RawFrame {
  Ref function;  // in the name area, unless the block holds the name
  std::optional<std::string> pooled;  // the name, where the block holds it
  bool lambda = false;
  Ref file;  // in the file area
  int line = 0;
};

}  // namespace

std::vector<std::vector<SourceFrame>> FinishedFrames(const Symbolizer& reader,
                                                     const std::vector<std::uint64_t>& addrs,
                                                     FrameFinisher finish,
                                                     Symbolizer::Reach reach) {
  std::vector<std::vector<SourceFrame>> answers = reader.FramesAt(addrs, reach);
  // Demangled once each: a table's thousands of stretches name a few
  // thousand functions.
  std::unordered_map<std::string, std::string> demangled;
  for (std::vector<SourceFrame>& frames : answers) {
    for (SourceFrame& f : frames) {
      auto [it, added] = demangled.try_emplace(f.function);
      if (added) it->second = Demangle(f.function);
      f.function = it->second;
      f.has_linkage_name = false;
    }
    if (finish != nullptr) finish(&frames);
  }
  return answers;
}

std::string BuildFrameTable(const Symbolizer& reader, std::size_t block_size,
                            FrameFinisher finish) {
  std::vector<std::uint64_t> bounds = reader.CodeBounds();
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  const std::uint64_t base = bounds.empty() ? 0 : bounds.front();
  if (!bounds.empty() && bounds.back() - base > std::numeric_limits<std::uint32_t>::max()) {
    return {};
  }
  const std::vector<std::vector<SourceFrame>> answers = FinishedFrames(reader, bounds, finish);

  StringArea files, names;
  std::string index, blocks;
  std::uint32_t block_count = 0;
  // The block being made: its stretches, and its restart points (the
  // address, as an offset from the block's first, and the place among the
  // stretches of each).
  std::string stretches, restarts;
  std::uint64_t restart_count = 0, since_restart = 0;
  std::uint64_t block_start = 0, last_start = 0;
  StringArea pool;  // the block's short names
  const auto close_block = [&] {
    if (stretches.empty()) return;
    std::string head;
    AppendUleb(&head, restart_count);
    head.append(restarts);
    AppendUleb(&head, pool.bytes().size());
    blocks.append(head).append(pool.bytes()).append(stretches);
    stretches.clear();
    restarts.clear();
    restart_count = 0;
    pool = StringArea();
  };
  const std::vector<SourceFrame>* last = nullptr;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const std::vector<SourceFrame>& frames = answers[i];
    if (last != nullptr && SameFrames(*last, frames)) continue;
    if (stretches.size() >= block_size) close_block();
    if (stretches.empty()) {
      AppendU32(&index, static_cast<std::uint32_t>(bounds[i] - base));
      AppendU32(&index, static_cast<std::uint32_t>(blocks.size()));
      ++block_count;
      block_start = last_start = bounds[i];
    }
    // The outer frames this stretch shares with the one before; none at a
    // restart point, which a lookup may start from.
    std::size_t keep = 0;
    if (stretches.empty() || since_restart == kRestartInterval) {
      AppendUleb(&restarts, bounds[i] - block_start);
      AppendUleb(&restarts, stretches.size());
      ++restart_count;
      since_restart = 0;
    } else {
      while (keep < frames.size() && keep < last->size() &&
             SameFrame(frames[frames.size() - 1 - keep], (*last)[last->size() - 1 - keep])) {
        ++keep;
      }
    }
    ++since_restart;
    std::string own;
    for (std::size_t j = 0; j + keep < frames.size(); ++j) {
      const SourceFrame& f = frames[j];
      const bool pooled = f.function.size() <= kPooledName;
      AppendUleb(&own, pooled ? pool.At(f.function) : names.At(f.function));
      AppendUleb(&own, std::uint64_t{f.function.size()} << 2 | (pooled ? 2 : 0) |
                           (f.lambda ? 1 : 0));
      AppendUleb(&own, files.At(f.file));
      AppendUleb(&own, f.file.size());
      AppendUleb(&own, static_cast<std::uint32_t>(f.line));
    }
    AppendUleb(&stretches, bounds[i] - last_start);
    AppendUleb(&stretches, keep);
    AppendUleb(&stretches, frames.size() - keep);
    AppendUleb(&stretches, own.size());
    stretches.append(own);
    last = &frames;
    last_start = bounds[i];
  }
  close_block();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (blocks.size() > kMax || files.bytes().size() > kMax || names.bytes().size() > kMax) {
    return {};
  }

  std::string table(kMagic, sizeof kMagic);
  AppendU64(&table, base);
  AppendU32(&table, block_count);
  AppendU32(&table, static_cast<std::uint32_t>(files.bytes().size()));
  AppendU32(&table, static_cast<std::uint32_t>(blocks.size()));
  AppendU32(&table, static_cast<std::uint32_t>(names.bytes().size()));
  table.append(index);
  table.append(files.bytes());
  table.append(blocks);
  table.append(names.bytes());
  return table;
}

std::unique_ptr<FrameTable> FrameTable::Open(const ElfFile& file) {
  std::unique_ptr<FrameTable> table(new FrameTable());
  table->range_ = file.Section(kFrameTableSection);
  if (!table->ReadHead()) return nullptr;
  return table;
}

std::unique_ptr<FrameTable> FrameTable::Over(std::string_view bytes) {
  std::unique_ptr<FrameTable> table(new FrameTable());
  table->bytes_ = bytes;
  table->in_memory_ = true;
  if (!table->ReadHead()) return nullptr;
  return table;
}

std::size_t FrameTable::ReadInto(std::uint64_t at, std::size_t n, void* dst) const {
  if (!in_memory_) return range_.ReadInto(at, n, dst);
  if (at >= bytes_.size()) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - at));
  std::memcpy(dst, bytes_.data() + at, n);
  return n;
}

bool FrameTable::ReadExactly(std::uint64_t at, std::size_t n, std::string* out) const {
  // Not the size resize_and_overwrite hands its operation: libstdc++ 12
  // hands it the new capacity, which may be more than was asked for.
  out->resize_and_overwrite(n, [&](char* p, std::size_t) { return ReadInto(at, n, p); });
  return out->size() == n;
}

bool FrameTable::ReadHead() {
  // The header, the index and the file names: a lookup needs all three. One
  // read takes them in most programs.
  const std::uint64_t size = in_memory_ ? bytes_.size() : range_.size;
  if (!ReadExactly(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kFirstRead)), &head_) ||
      head_.size() < kHeaderSize || std::memcmp(head_.data(), kMagic, sizeof kMagic) != 0) {
    return false;
  }
  ByteReader h(std::string_view(head_).substr(sizeof kMagic, kHeaderSize - sizeof kMagic));
  base_ = h.Fixed(8);
  count_ = h.U32();
  files_size_ = h.U32();
  blocks_size_ = h.U32();
  names_size_ = h.U32();
  blocks_at_ = kHeaderSize + count_ * kIndexEntrySize + files_size_;
  names_at_ = blocks_at_ + blocks_size_;
  // The parts fill the table exactly, and blocks and index come together.
  if (h.failed() || blocks_at_ > kMaxHead || names_at_ + names_size_ != size ||
      (count_ == 0) != (blocks_size_ == 0)) {
    return false;
  }
  if (head_.size() < blocks_at_) {
    std::string rest;
    if (!ReadExactly(head_.size(), static_cast<std::size_t>(blocks_at_ - head_.size()), &rest)) {
      return false;
    }
    head_ += rest;
  }
  head_.resize(static_cast<std::size_t>(blocks_at_));
  // The first block starts at the base address and the block area's start.
  return count_ == 0 || (FirstAddress(0) == base_ && Offset(0) == 0);
}

std::uint64_t FrameTable::FirstAddress(std::size_t i) const {
  std::uint32_t v;
  std::memcpy(&v, head_.data() + kHeaderSize + i * kIndexEntrySize, 4);
  return base_ + v;
}

std::uint64_t FrameTable::Offset(std::size_t i) const {
  std::uint32_t v;
  std::memcpy(&v, head_.data() + kHeaderSize + i * kIndexEntrySize + 4, 4);
  return v;
}

std::optional<FrameTable::Block> FrameTable::BlockFor(std::uint64_t addr, bool* damaged) const {
  *damaged = false;
  // The first block that starts past `addr`.
  std::size_t lo = 0, hi = static_cast<std::size_t>(count_);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (addr < FirstAddress(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == 0) return std::nullopt;
  const std::size_t i = lo - 1;
  Block b{FirstAddress(i), ~std::uint64_t{0}, Offset(i), 0, i + 1 == count_};
  std::uint64_t end = blocks_size_;
  if (!b.last) {
    b.end_address = FirstAddress(i + 1);
    end = Offset(i + 1);
  }
  // Its neighbours in the index must lie before and after it.
  const bool after_previous = i == 0 || (FirstAddress(i - 1) < b.first_address &&
                                         Offset(i - 1) < b.offset);
  if (!after_previous || addr < b.first_address || (!b.last && addr >= b.end_address) ||
      b.offset >= end ||
      end > blocks_size_ || end - b.offset > kMaxBlock) {
    *damaged = true;
    return std::nullopt;
  }
  b.size = end - b.offset;
  return b;
}

std::vector<std::optional<std::vector<SourceFrame>>> FrameTable::FramesAt(
    const std::vector<std::uint64_t>& addrs) const {
  std::vector<std::optional<std::vector<SourceFrame>>> result(addrs.size());
  std::vector<std::uint64_t> ask;
  std::vector<std::size_t> asked;  // where the answer to ask[j] goes
  {
    const std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = 0; i < addrs.size(); ++i) {
      const auto it = given_.find(addrs[i]);
      if (it != given_.end()) {
        result[i] = it->second;
      } else {
        ask.push_back(addrs[i]);
        asked.push_back(i);
      }
    }
  }
  if (ask.empty()) return result;
  std::vector<std::optional<std::vector<SourceFrame>>> found = Lookup(ask);
  const std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t j = 0; j < ask.size(); ++j) {
    if (found[j]) {
      std::size_t text = 0;
      for (const SourceFrame& f : *found[j]) text += f.function.size() + f.file.size();
      if (given_text_ + text <= kRememberedText) {
        given_text_ += text;
        given_.emplace(ask[j], *found[j]);
      }
    }
    result[asked[j]] = std::move(found[j]);
  }
  return result;
}

std::vector<std::optional<std::vector<SourceFrame>>> FrameTable::Lookup(
    const std::vector<std::uint64_t>& addrs) const {
  // The addresses in ascending order, so each block is read and decoded
  // once, up to its last address.
  std::vector<std::size_t> order(addrs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return addrs[x] < addrs[y]; });
  std::vector<std::optional<std::vector<RawFrame>>> raw(addrs.size());
  std::string bytes;  // the block at hand
  // The stretches of the block read so far: where each one's own frames
  // lie, how many there are, and how many outer ones it shares with the
  // stretch before. The frames themselves are decoded only for the
  // stretches that hold an address, and for those they share frames with.
  struct Stretch {
    std::uint64_t at, count, keep;
  };
  std::vector<Stretch> stretches;
  struct Restart {
    std::uint64_t address = 0, at = 0;
  };
  std::vector<Restart> restarts;
  std::string_view pool;  // the short names of the block at hand
  // Decodes a stretch's own frames into `out`; `*text` is what is left of
  // the answer's text the names the block holds may take.
  const auto decode = [&](const Stretch& st, std::vector<RawFrame>* out, std::uint64_t* text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + st.at;
    const std::uint8_t* const end = reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size();
    for (std::uint64_t j = 0; j < st.count; ++j) {
      RawFrame f;
      std::uint64_t name_size = 0, line = 0;
      if (!DecodeUleb(&p, end, &f.function.at) || !DecodeUleb(&p, end, &name_size) ||
          !DecodeUleb(&p, end, &f.file.at) || !DecodeUleb(&p, end, &f.file.size) ||
          !DecodeUleb(&p, end, &line)) {
        return false;
      }
      f.function.size = name_size >> 2;
      f.lambda = (name_size & 1) != 0;
      f.line = static_cast<int>(static_cast<std::uint32_t>(line));
      if (name_size & 2) {
        if (f.function.at > pool.size() || f.function.size > pool.size() - f.function.at ||
            f.function.size > *text) {
          return false;
        }
        *text -= f.function.size;
        f.pooled.emplace(pool.substr(static_cast<std::size_t>(f.function.at),
                                     static_cast<std::size_t>(f.function.size)));
      }
      out->push_back(std::move(f));
    }
    return true;
  };
  // The frames of stretches[i], innermost first: its own, then the outer
  // ones it shares, from the stretches before.
  const auto frames_of = [&](std::size_t i) -> std::optional<std::vector<RawFrame>> {
    std::vector<RawFrame> frames;
    std::uint64_t text = kMaxAnswerText;
    if (!decode(stretches[i], &frames, &text)) return std::nullopt;
    std::vector<RawFrame> own;
    for (std::uint64_t need = stretches[i].keep; need > 0;) {
      if (i == 0) return std::nullopt;
      const Stretch& before = stretches[--i];
      if (need <= before.keep) continue;  // all of them are shared from further back
      own.clear();
      if (!decode(before, &own, &text)) return std::nullopt;
      const std::uint64_t take = need - before.keep;
      if (take > own.size()) return std::nullopt;
      frames.insert(frames.end(), own.end() - static_cast<std::ptrdiff_t>(take), own.end());
      need = before.keep;
    }
    return frames;
  };
  for (std::size_t k = 0; k < order.size();) {
    bool bad_index = false;
    const std::optional<Block> found = BlockFor(addrs[order[k]], &bad_index);
    if (!found) {
      // Below all code the table knows, nothing is named.
      if (!bad_index) raw[order[k]] = std::vector<RawFrame>();
      ++k;
      continue;
    }
    const Block& block = *found;
    // The addresses of this block: order[k, k_end).
    std::size_t k_end = k;
    while (k_end < order.size() && (block.last || addrs[order[k_end]] < block.end_address)) {
      ++k_end;
    }
    if (!ReadExactly(blocks_at_ + block.offset, static_cast<std::size_t>(block.size), &bytes)) {
      k = k_end;
      continue;
    }
    const auto* const begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint8_t* const end = begin + bytes.size();
    // The restart points: where a lookup may start passing over stretches.
    const std::uint8_t* p = begin;
    std::uint64_t count = 0;
    bool damaged = !DecodeUleb(&p, end, &count) || count == 0 ||
                   count > static_cast<std::uint64_t>(end - p);
    restarts.clear();
    for (std::uint64_t r = 0; r < count && !damaged; ++r) {
      Restart point;
      std::uint64_t offset = 0;
      damaged = !DecodeUleb(&p, end, &offset) || !DecodeUleb(&p, end, &point.at) ||
                (r == 0 && (offset != 0 || point.at != 0)) ||
                (r > 0 && (offset <= restarts.back().address - block.first_address ||
                           point.at <= restarts.back().at));
      point.address = block.first_address + offset;
      restarts.push_back(point);
    }
    // The block's short names, then its stretches.
    std::uint64_t pool_size = 0;
    damaged = damaged || !DecodeUleb(&p, end, &pool_size) ||
              pool_size > static_cast<std::uint64_t>(end - p);
    if (!damaged) {
      pool = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(pool_size));
      p += pool_size;
    }
    const std::uint8_t* const body = p;
    damaged = damaged || restarts.back().at >= static_cast<std::uint64_t>(end - body);
    // The stretches entered since the restart point the lookup started
    // from, and the head of the next one, read but not entered.
    std::size_t from = restarts.size();
    const std::uint8_t* q = nullptr;
    std::uint64_t start = 0;
    struct Head {
      std::uint64_t start, keep, count, size;
    } next{};
    bool have_next = false;
    const auto read_head = [&](Head* h) {
      std::uint64_t step = 0;
      if (!DecodeUleb(&q, end, &step) || !DecodeUleb(&q, end, &h->keep) ||
          !DecodeUleb(&q, end, &h->count) || !DecodeUleb(&q, end, &h->size) ||
          h->size > static_cast<std::uint64_t>(end - q) || h->count > kMaxFrames ||
          h->keep > kMaxFrames - h->count) {
        return false;
      }
      h->start = start + step;
      return true;
    };
    const auto enter = [&](const Head& h) {
      stretches.push_back({static_cast<std::uint64_t>(q - begin), h.count, h.keep});
      start = h.start;
      q += h.size;
    };
    for (; k < k_end && !damaged; ++k) {
      const std::uint64_t addr = addrs[order[k]];
      const std::size_t r = static_cast<std::size_t>(
          std::upper_bound(restarts.begin(), restarts.end(), addr,
                           [](std::uint64_t a, const Restart& x) { return a < x.address; }) -
          restarts.begin() - 1);
      if (from == restarts.size() || r > from) {
        from = r;
        stretches.clear();
        q = body + restarts[r].at;
        start = restarts[r].address;
        Head h;
        if (!read_head(&h) || h.keep != 0) {
          damaged = true;
          break;
        }
        h.start = restarts[r].address;
        enter(h);
        have_next = false;
      }
      // Enter stretches up to the one that holds the address.
      for (;;) {
        if (!have_next) {
          if (q == end) break;  // the block's last stretch holds it
          if (!read_head(&next)) {
            damaged = true;
            break;
          }
          have_next = true;
        }
        if (addr < next.start) break;
        enter(next);
        have_next = false;
      }
      if (damaged) break;
      raw[order[k]] = frames_of(stretches.size() - 1);
    }
    if (damaged) k = k_end;  // those addresses stay without an answer
  }

  // The names, read in runs through the block buffer: those of nearby code
  // lie close together.
  std::vector<Ref> refs;
  for (const auto& at : raw) {
    if (!at) continue;
    for (const RawFrame& f : *at) {
      // (A name longer than an answer may hold is not read at all.)
      if (!f.pooled && f.function.size > 0 && f.function.size <= kMaxAnswerText) {
        refs.push_back(f.function);
      }
    }
  }
  std::sort(refs.begin(), refs.end(), [](const Ref& x, const Ref& y) {
    return x.at != y.at ? x.at < y.at : x.size < y.size;
  });
  refs.erase(std::unique(refs.begin(), refs.end(),
                         [](const Ref& x, const Ref& y) { return x.at == y.at && x.size == y.size; }),
             refs.end());
  std::vector<std::optional<std::string>> texts(refs.size());  // of refs[i]
  for (std::size_t i = 0; i < refs.size();) {
    if (refs[i].at > names_size_ || refs[i].size > names_size_ - refs[i].at) {
      ++i;  // outside the area: stays without a text
      continue;
    }
    const std::uint64_t from = refs[i].at;
    std::uint64_t to = from + refs[i].size;
    std::size_t j = i + 1;
    for (; j < refs.size() && refs[j].at <= to + kNameGap; ++j) {
      if (refs[j].at > names_size_ || refs[j].size > names_size_ - refs[j].at) break;
      const std::uint64_t ref_end = refs[j].at + refs[j].size;
      if (ref_end - from > kMaxNameRead) break;
      to = std::max(to, ref_end);
    }
    ReadExactly(names_at_ + from, static_cast<std::size_t>(to - from), &bytes);
    for (; i < j; ++i) {
      const std::uint64_t at = refs[i].at - from;
      if (at + refs[i].size <= bytes.size()) {
        texts[i] = bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(refs[i].size));
      }
    }
  }
  // The text of a name or file; none where it lies outside its area or
  // could not be read.
  const auto name = [&](const Ref& r) -> std::optional<std::string> {
    if (r.size == 0) return std::string();
    const auto it = std::lower_bound(refs.begin(), refs.end(), r, [](const Ref& x, const Ref& y) {
      return x.at != y.at ? x.at < y.at : x.size < y.size;
    });
    if (it == refs.end() || it->at != r.at || it->size != r.size) return std::nullopt;
    return texts[static_cast<std::size_t>(it - refs.begin())];
  };
  const std::string_view files =
      std::string_view(head_).substr(static_cast<std::size_t>(kHeaderSize + count_ * kIndexEntrySize));
  const auto file = [&](const Ref& r) -> std::optional<std::string> {
    if (r.at > files.size() || r.size > files.size() - r.at) return std::nullopt;
    return std::string(files.substr(static_cast<std::size_t>(r.at), static_cast<std::size_t>(r.size)));
  };

  std::vector<std::optional<std::vector<SourceFrame>>> result(addrs.size());
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (!raw[i]) continue;
    std::vector<SourceFrame> here;
    std::uint64_t text = 0;
    for (const RawFrame& f : *raw[i]) {
      text += f.function.size + f.file.size;
      if (text > kMaxAnswerText) break;
      std::optional<std::string> function = f.pooled ? f.pooled : name(f.function);
      std::optional<std::string> path = file(f.file);
      if (!function || !path) break;
      SourceFrame sf;
      sf.function = std::move(*function);
      sf.lambda = f.lambda;
      sf.file = std::move(*path);
      sf.line = f.line;
      here.push_back(std::move(sf));
    }
    if (here.size() == raw[i]->size()) result[i] = std::move(here);
  }
  return result;
}

}  // namespace platform::debuginfo
