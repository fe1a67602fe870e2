#!/usr/bin/env bash
# Builds the Debian packages kestruned and kestrune for /usr into build/package/debs and
# checks them. Install them with:
#   apt-get install ./build/package/debs/kestruned_*.deb ./build/package/debs/kestrune_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
cmake --build build/package -j"$(nproc)"
scripts/check-packages.sh build/package build/package/debs
