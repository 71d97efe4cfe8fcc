#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (build-fuzz/) and runs each for SECONDS
# (default 60). Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   e.g. scripts/fuzz.sh 30 bundle_fuzz
# A crash leaves its input as build-fuzz/crash-* and stops the script with the target's code.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build-fuzz
if ! command -v clang++ >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq clang
fi
cmake -S . -B "$build" -G Ninja -DTV_FUZZ=ON -DTV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" --target "${targets[@]}" -j2
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  # A target's dictionary (fuzz/NAME.dict), when it has one, gives the fuzzer its keywords.
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=("-dict=../fuzz/$t.dict")
  # Seed inputs (fuzz/seeds/NAME/, read only: new inputs go to the corpus) start a target whose
  # code is reached only through a library that is not instrumented, as the bundle reader's is.
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("../fuzz/seeds/$t")
  echo "== $t for $seconds s"
  (cd "$build" && "bin/$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 \
    "${dict[@]}" "corpus/$t" "${seeds[@]}")
done
