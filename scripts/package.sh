#!/usr/bin/env bash
# Builds the Debian packages kestruned and kestrune (and their -dbgsym packages) with
# dpkg-buildpackage into build/package/debs and checks them. Install them with:
#   apt-get install ./build/package/debs/kestruned_*.deb ./build/package/debs/kestrune_*.deb
# KESTRUNE_MAINTAINER="Name <address>" sets the packages' Maintainer field.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-packages.sh build/package/debs
