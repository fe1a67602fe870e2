#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the emulator and its
# own tests once more with AddressSanitizer and UBSan (in build/asan, nothing else) and
# runs those.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_WERROR="$werror" -DKESTRUNE_SANITIZE=ON
cmake --build build/asan -j"$(nproc)" --target emulator_tests
ctest --test-dir build/asan --output-on-failure -j"$(nproc)" -L emulator
