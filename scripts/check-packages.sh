#!/usr/bin/env bash
# Makes the two Debian packages of a configured and built tree with CPack and checks
# them without installing anything: what each holds and where, that no file is in
# both, that kestruned needs no Qt and kestrune needs kestruned, that the binaries are
# stripped, that the service unit names the packaged executable and that the
# maintainer scripts are there.
#
# Usage: scripts/check-packages.sh BUILD_DIR [OUTPUT_DIR]
# The packages go to OUTPUT_DIR (default: a temporary folder, removed afterwards).
# Exits 77, the tests' "skipped", when cpack or dpkg-deb is missing.
set -euo pipefail

build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
  command -v "$tool" >/dev/null || { echo "check-packages: $tool is not installed" >&2; exit 77; }
done
if [ $# -ge 2 ]; then
  mkdir -p "$2"
  output=$(cd "$2" && pwd)
else
  output=$(mktemp -d /tmp/kestrune-packages-XXXXXX)
  trap 'rm -rf "$output"' EXIT
fi

fail() { echo "check-packages: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$output" >"$output/cpack.log" 2>&1 ||
  { cat "$output/cpack.log" >&2; fail "cpack failed"; }
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
daemon=$(ls "$output"/kestruned_"$version"_*.deb)
gui=$(ls "$output"/kestrune_"$version"_*.deb)

# Every path in the package, directories included, without the leading "."
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|; s|/$||'; }
# Files only: the lines that are no directory.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|'; }

expect_paths() {
  local package=$1
  shift
  local listed
  listed=$(contents "$package")
  for path in "$@"; do
    grep -qxF "$prefix/$path" <<<"$listed" || fail "$(basename "$package") lacks $prefix/$path"
  done
}

expect_paths "$daemon" \
  bin/kestruned \
  lib/systemd/system/kestruned.service \
  lib/systemd/user/kestruned.service \
  lib/udev/rules.d/70-kestrune.rules \
  lib/sysusers.d/kestrune.conf \
  share/polkit-1/rules.d/50-kestrune.rules \
  share/man/man8/kestruned.8.gz \
  share/bash-completion/completions/kestruned \
  share/doc/kestruned/copyright
expect_paths "$gui" \
  bin/kestrune \
  share/applications/org.kestrune.Kestrune.desktop \
  share/metainfo/org.kestrune.Kestrune.metainfo.xml \
  share/icons/hicolor/scalable/apps/kestrune.svg \
  share/man/man1/kestrune.1.gz \
  share/bash-completion/completions/kestrune \
  share/doc/kestrune/copyright

shared=$(comm -12 <(files "$daemon" | sort) <(files "$gui" | sort))
[ -z "$shared" ] || fail "files in both packages: $shared"

daemon_depends=$(dpkg-deb -f "$daemon" Depends)
gui_depends=$(dpkg-deb -f "$gui" Depends)
grep -qi qt <<<"$daemon_depends" && fail "kestruned depends on Qt: $daemon_depends"
grep -q "libsystemd0" <<<"$daemon_depends" || fail "kestruned's libraries are not its dependencies: $daemon_depends"
grep -qF "kestruned (= $version)" <<<"$gui_depends" || fail "kestrune does not depend on kestruned: $gui_depends"
grep -q "libqt6widgets6" <<<"$gui_depends" || fail "kestrune's libraries are not its dependencies: $gui_depends"

for script in postinst prerm postrm; do
  dpkg-deb -I "$daemon" "$script" >/dev/null 2>&1 || fail "kestruned has no $script"
done

unpacked="$output/unpacked"
mkdir -p "$unpacked"
dpkg-deb -x "$daemon" "$unpacked"
dpkg-deb -x "$gui" "$unpacked"
for binary in kestruned kestrune; do
  if readelf -S "$unpacked$prefix/bin/$binary" | grep -qE '\.(debug_info|symtab)\b'; then
    fail "$binary is not stripped"
  fi
done
grep -qxF "ExecStart=$prefix/bin/kestruned --realtime" "$unpacked$prefix/lib/systemd/system/kestruned.service" ||
  fail "the service unit does not start $prefix/bin/kestruned"
rm -rf "$unpacked"

echo "check-packages: $(basename "$daemon") and $(basename "$gui") hold what they should"
