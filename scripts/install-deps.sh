#!/usr/bin/env bash
# Installs what building, running and testing Kestrune needs on Debian 12.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev qt6-translations-l10n qt6-l10n-tools qt6-wayland
  fonts-dejavu-core
  libsystemd-dev libxcb1-dev
  libpci-dev pci.ids
  dbus xvfb libxcb-xtest0-dev at-spi2-core
  icewm trayer xdotool x11-apps x11-utils netpbm xclip
  libfuse3-dev fuse3
  googletest libgtest-dev
  locales iproute2
  clang-14 libclang-rt-14-dev
  systemd desktop-file-utils appstream groff-base dpkg-dev debhelper lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root, or install them with sudo apt-get install)" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
