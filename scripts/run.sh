#!/usr/bin/env bash
# Installs what is missing, builds the two programs (not the tests, benches or the
# emulator), and starts the program with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh kestrune kestruned
exec build/src/kestrune "$@"
