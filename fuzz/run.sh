#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan (the CMake
# build with FUZZ on, so their sources come from the library targets), then
# fuzzes each for its share of a bounded time, starting from its seeds:
#   reply_fuzz      the reply decoder, seeds in fuzz/corpus
#   debuginfo_fuzz  the debug information reader, seeds in
#                   fuzz/corpus_debuginfo (made by fuzz/debuginfo_seeds.sh)
#
#   fuzz/run.sh [SECONDS [WORK_DIR]]
#
# SECONDS (default 60) is split evenly between the targets. WORK_DIR
# (default build/fuzz) receives the build, the growing corpora and any crash
# input; the seed folders are only read. Both targets run even when the
# first fails; the script exits non-zero when either finds a crash, a leak,
# a hang (an input that takes over -timeout seconds) or a broken invariant.
# Needs clang++ 19 or later with its runtime (Debian clang-19 and
# libclang-rt-19-dev): older clang cannot compile std::expected from the
# GNU C++ library. Set CXX (and CC) to choose another compiler.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${2:-$root/build/fuzz}
max_len=${FUZZ_MAX_LEN:-65536}

cxx=${CXX:-}
cc=${CC:-}
if [ -z "$cxx" ]; then
  for version in 21 20 19; do
    if command -v "clang++-$version" >/dev/null 2>&1; then
      cxx=clang++-$version
      cc=clang-$version
      break
    fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz/run.sh: clang++ 19 or later not found (apt-get install clang-19 libclang-rt-19-dev)" >&2
  exit 2
fi

cmake -G Ninja -S "$root" -B "$work" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="${cc:-clang}" -DFUZZ=ON -DSANITIZE=address,undefined \
  -DPELLUCOR_WERROR=ON >/dev/null
ninja -C "$work" reply_fuzz debuginfo_fuzz

# fuzz TARGET SECONDS SEEDS: runs one target on its own corpus and seeds.
fuzz() {
  mkdir -p "$work/corpus_$1" "$work/artifacts_$1"
  "$work/fuzz/$1" -max_total_time="$2" -max_len="$max_len" \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts_$1/" \
    "$work/corpus_$1" "$3"
}

# libFuzzer reads a total time of 0 as no limit: each target gets a second
# at least.
first=$((seconds / 2))
[ "$first" -ge 1 ] || first=1
second=$((seconds - first))
[ "$second" -ge 1 ] || second=1
status=0
fuzz reply_fuzz "$first" "$root/fuzz/corpus" || status=1
fuzz debuginfo_fuzz "$second" "$root/fuzz/corpus_debuginfo" || status=1
exit "$status"
