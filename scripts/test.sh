#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (build/); then runs them all once
# more built with AddressSanitizer and UBSan (build/asan), the Qt-free ones with
# ThreadSanitizer (build/tsan), and each fuzz target for a while (build/fuzz).
# FUZZ_SECONDS is how long each fuzz target runs: 60 unless set, 0 for none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
jobs="$(nproc)"
# Most end-to-end tests wait on the program's own timers (a heartbeat's period, a
# countdown's seconds), not on the processor: two more tests than processors keep a
# small machine busy.
test_jobs=$((jobs + 2))
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
fuzz_seconds="${FUZZ_SECONDS:-60}"

ctest --test-dir build --output-on-failure -j"$test_jobs"

# The names of a build's tests, as its own listing of the test programs gave them.
test_names() { ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }

# build/NAME with every target instrumented by the sanitizer.
build_sanitized() {
  cmake -S . -B "build/$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_WERROR="$werror" -DKESTRUNE_SANITIZE="$2"
  cmake --build "build/$1" -j"$jobs"
}

build_sanitized asan address
# The tests labelled once prove nothing more under a sanitizer (the Debian packages,
# built with the distribution's flags; end-to-end cases whose logic their own tests take
# through the sanitizers); they ran in the plain build.
ctest --test-dir build/asan --output-on-failure -j"$test_jobs" -LE once
# Two builds listed their tests apart: a name that carries a run's bytes differs.
if ! diff <(test_names build) <(test_names build/asan); then
  echo "test names differ from one build to the next (a parameterised test without a name generator?)" >&2
  exit 1
fi

# Qt is not instrumented: ThreadSanitizer would report its own threads' hand-overs. So
# the Qt-linked test programs (label qt) are left out, and under ThreadSanitizer the
# end-to-end tests find no display for the GUI front (they run in the two builds above);
# every other test runs, its threads watched.
build_sanitized tsan thread
ctest --test-dir build/tsan --output-on-failure -j"$test_jobs" -LE "qt|once"

if [ "$fuzz_seconds" -gt 0 ]; then
  CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_WERROR="$werror" \
    -DKESTRUNE_SANITIZE=address -DKESTRUNE_FUZZ=ON -DBUILD_TESTING=OFF
  cmake --build build/fuzz -j"$jobs" --target kestrune_fuzzers
  mkdir -p build/fuzz/findings
  # Each target fuzzes on a processor of its own, as many at once as there are.
  fuzz_target() {
    local seeds="$1" name
    name="$(basename "$seeds")"
    # What the fuzzer finds goes to build/fuzz/corpus, never into the tree's seeds.
    mkdir -p "build/fuzz/corpus/$name"
    echo "fuzzing $name for ${fuzz_seconds}s"
    if ! "build/fuzz/tests/fuzz/$name-fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
        -artifact_prefix="build/fuzz/findings/$name-" "build/fuzz/corpus/$name" "$seeds" \
        > "build/fuzz/$name.log" 2>&1; then
      tail -n 60 "build/fuzz/$name.log" >&2
      echo "the $name fuzzer found a fault: its input is in build/fuzz/findings" >&2
      return 1
    fi
    echo "$name: $(tail -n 1 "build/fuzz/$name.log")"
  }
  export -f fuzz_target
  export fuzz_seconds
  printf '%s\n' tests/fuzz/corpus/*/ | xargs -P "$jobs" -I{} bash -c 'fuzz_target "$1"' _ {}
fi
