#!/bin/sh
# Builds the reply-decoding fuzz target with clang, libFuzzer, ASan and UBSan,
# then fuzzes for a bounded time, starting from the seeds in fuzz/corpus.
#
#   fuzz/run.sh [SECONDS [WORK_DIR]]
#
# SECONDS defaults to 60. WORK_DIR (default build/fuzz) receives the binary,
# the growing corpus and any crash input; the seed folder is only read.
# Exits non-zero when the target finds a crash, a leak or a broken
# invariant. Needs clang++ 19 or later with its runtime (Debian clang-19 and
# libclang-rt-19-dev): older clang cannot compile std::expected from the
# GNU C++ library. Set CXX to choose another compiler.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${2:-$root/build/fuzz}
max_len=${FUZZ_MAX_LEN:-65536}

cxx=${CXX:-}
if [ -z "$cxx" ]; then
  for candidate in clang++-21 clang++-20 clang++-19; do
    if command -v "$candidate" >/dev/null 2>&1; then
      cxx=$candidate
      break
    fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz/run.sh: clang++ 19 or later not found (apt-get install clang-19 libclang-rt-19-dev)" >&2
  exit 2
fi

mkdir -p "$work/corpus" "$work/artifacts"
"$cxx" -std=c++2b -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" \
  "$root/fuzz/reply_fuzz.cc" \
  "$root/ombrix/pellucorpb/pellucor.cc" \
  "$root/ombrix/pellucorpb/pellucor_descriptor.cc" \
  "$root"/platform/protowire/codec.cc \
  "$root"/platform/protowire/json_form.cc \
  "$root"/platform/protowire/message.cc \
  "$root"/platform/protowire/registry.cc \
  "$root"/platform/protowire/text.cc \
  "$root"/platform/protowire/wire.cc \
  "$root"/platform/json/json.cc \
  "$root"/platform/strconv/quote.cc \
  "$root"/platform/strconv/utf8.cc \
  "$root"/platform/errors/errors.cc \
  -o "$work/reply_fuzz"

exec "$work/reply_fuzz" -max_total_time="$seconds" -max_len="$max_len" \
  -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$root/fuzz/corpus"
