#!/bin/bash
# Makes the seeds of the debug-information fuzz target (debuginfo_fuzz.cc)
# in fuzz/corpus_debuginfo: a tiny program built by each compiler at the
# debug levels and DWARF versions users build with, its debug sections and
# symbol table cut out and joined in the target's input shape, with the
# addresses of its functions to ask for. The program includes no header, so
# each seed stays a few kilobytes.
#
#   fuzz/debuginfo_seeds.sh
#
# Needs g++, clang++-19 and binutils. The seeds are committed; run this only
# to make them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/fuzz/corpus_debuginfo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/seed.cc" <<'EOF'
extern "C" int puts(const char*);

namespace outer {
namespace {
int hidden(int x) { return x * 7 + 1; }
}  // namespace

struct Counter {
  int n = 0;
  __attribute__((noinline)) int Step(int by) {
    n += hidden(by);
    return n;
  }
};

__attribute__((noinline)) int leaf(int x) { return x ^ 5; }
inline int twice(int x) { return leaf(x) + leaf(x + 1); }

template <typename F>
__attribute__((noinline)) int apply(F f, int x) { return f(x); }
}  // namespace outer

__attribute__((noinline)) int scoped(int x) {
  int total = 0;
  for (int i = 0; i < x; ++i) {
    int inner = outer::twice(i);
    total += inner;
  }
  return total;
}

int main(int argc, char**) {
  outer::Counter c;
  int r = c.Step(argc);
  r += outer::apply([&](int v) { return v + c.n; }, argc);
  r += scoped(argc);
  puts(r > 100 ? "big" : "small");
  return r & 1;
}
EOF

sections=(.debug_info .debug_abbrev .debug_line .debug_str .debug_line_str .debug_aranges
          .debug_rnglists .debug_ranges .debug_addr .debug_str_offsets .symtab .strtab)

# One little-endian 64-bit number, as the bytes printf writes.
le64() {
  local v=$1 i
  for ((i = 0; i < 8; ++i)); do
    printf "\\x$(printf %02x $(((v >> (8 * i)) & 0xff)))"
  done
}

# The bytes of section $1 of file $2; none when it has no such section.
# (objcopy cannot dump the symbol table.)
section() {
  local where off size
  where=$(readelf -S -W "$2" |
    awk -v s="$1" '{ for (i = 1; i < NF; ++i) if ($i == s) { print $(i + 3), $(i + 4); exit } }')
  [ -n "$where" ] || return 0
  read -r off size <<<"$where"
  dd if="$2" iflag=skip_bytes,count_bytes skip=$((0x$off)) count=$((0x$size)) status=none
}

# seed NAME FLAGS COMPILER FLAGS...: builds the program and writes the seed.
seed() {
  local name=$1 flags=$2 cxx=$3
  shift 3
  local bin=$work/$name
  # The same paths in the seeds wherever they are made.
  "$cxx" "$@" -fdebug-prefix-map="$work"=/src -o "$bin" "$work/seed.cc"
  {
    printf "\\x$(printf %02x "$flags")"
    # Inside some of the program's functions, at some of its call sites
    # (where inlined frames are), and past them all.
    # (awk counts, so that no command of a pipe is cut off.)
    {
      nm "$bin" | awk '$2 ~ /^[tT]$/ && $3 ~ /^(_Z|main$)/ && n++ < 3 { print $1 }' |
        while read -r addr; do printf '%x\n' $((0x$addr + 4)); done
      objdump -d --no-show-raw-insn "$bin" |
        awk '/^[0-9a-f]+ </ { own = $2 ~ /^<(main|_Z)/ }
             own && $2 == "call" && n++ < 4 { sub(":", "", $1); print $1 }'
    } | while read -r addr; do le64 $((0x$addr)); done
    le64 $((0x7fff0000))
    local s
    for s in "${sections[@]}"; do
      printf DSEC
      section "$s" "$bin"
    done
  } >"$out/$name"
  if grep -c DSEC "$bin" >/dev/null; then
    echo "$name: the program's bytes hold the separator" >&2
    exit 1
  fi
  echo "$name: $(wc -c <"$out/$name") bytes"
}

mkdir -p "$out"
seed gcc_g1 0 g++ -g1 -O2
seed gcc_g2_dwarf4 0 g++ -g2 -gdwarf-4 -O0
seed gcc_g2_O2_indexed 1 g++ -g2 -O2
seed clang_g 0 clang++-19 -g -O1
seed clang_g_dwarf4 0 clang++-19 -g -gdwarf-4 -O2
seed clang_line_tables 0 clang++-19 -gline-tables-only -O2
