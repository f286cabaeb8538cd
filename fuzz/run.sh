#!/bin/sh
# Builds the reply-decoding fuzz target with clang, libFuzzer, ASan and UBSan
# (the CMake build with FUZZ on, so its sources come from the library
# targets), then fuzzes for a bounded time, starting from the seeds in
# fuzz/corpus.
#
#   fuzz/run.sh [SECONDS [WORK_DIR]]
#
# SECONDS defaults to 60. WORK_DIR (default build/fuzz) receives the build,
# the growing corpus and any crash input; the seed folder is only read.
# Exits non-zero when the target finds a crash, a leak or a broken
# invariant. Needs clang++ 19 or later with its runtime (Debian clang-19 and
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
  >/dev/null
ninja -C "$work" reply_fuzz

mkdir -p "$work/corpus" "$work/artifacts"
exec "$work/fuzz/reply_fuzz" -max_total_time="$seconds" -max_len="$max_len" \
  -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$root/fuzz/corpus"
