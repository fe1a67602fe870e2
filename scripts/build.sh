#!/usr/bin/env bash
# Configures and builds into build/ (out of the source tree's tracked files).
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_WERROR="$werror"
cmake --build build -j"$(nproc)"
