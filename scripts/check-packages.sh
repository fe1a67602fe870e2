#!/usr/bin/env bash
# Builds the Debian packages of this source tree the Debian way (dpkg-buildpackage over
# debian/, from a copy of the tree, so that neither the build nor its results land in
# it) and checks them without installing anything: what each holds and where, that no
# file is in both, that kestruned needs no Qt and kestrune needs kestruned, that the
# programs are hardened and stripped with their symbols in the -dbgsym packages, that
# no file is dated after the changelog's last entry, that the service unit names the
# packaged executable, that debhelper's maintainer scripts keep an administrator's
# choice to disable the service until purge, and that lintian finds nothing to say.
#
# Usage: scripts/check-packages.sh [OUTPUT_DIR]
# The packages (and their -dbgsym packages) go to OUTPUT_DIR, or to a temporary folder
# removed afterwards. KESTRUNE_MAINTAINER="Name <address>" sets their Maintainer field.
# Exits 77, the tests' "skipped", when dpkg-buildpackage is missing.
set -euo pipefail

source_tree=$(cd "$(dirname "$0")/.." && pwd)
command -v dpkg-buildpackage >/dev/null || { echo "check-packages: dpkg-buildpackage is not installed" >&2; exit 77; }
fail() { echo "check-packages: $*" >&2; exit 1; }
for tool in dh dpkg-deb readelf nm lintian; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d /tmp/kestrune-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ $# -ge 1 ]; then
  mkdir -p "$1"
  output=$(cd "$1" && pwd)
else
  output="$work/debs"
  mkdir "$output"
fi

version=$(dpkg-parsechangelog -l "$source_tree/debian/changelog" -S Version)
project_version=$(sed -n 's/^project(Kestrune VERSION \([0-9.]*\) .*/\1/p' "$source_tree/CMakeLists.txt")
[ "$version" = "$project_version" ] ||
  fail "debian/changelog's version $version is not the project's $project_version (CMakeLists.txt)"
built_at=$(dpkg-parsechangelog -l "$source_tree/debian/changelog" -S Timestamp)

# The tree as a developer has it, edits included, without the build trees and git.
stage="$work/kestrune-$version"
mkdir "$stage"
tar -C "$source_tree" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./.cache -cf - . |
  tar -C "$stage" -xf -
jobs=()
[[ "${DEB_BUILD_OPTIONS:-}" == *parallel=* ]] || jobs=(-j"$(nproc)")
(cd "$stage" && dpkg-buildpackage -us -uc -b "${jobs[@]}") >"$work/build.log" 2>&1 ||
  { tail -n 80 "$work/build.log" >&2; fail "dpkg-buildpackage failed (the log's end above)"; }
rm -f "$output"/kestrune*_"$version"_*.deb
mv "$work"/*.deb "$output"/

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
daemon="$output/kestruned_${version}_$arch.deb"
gui="$output/kestrune_${version}_$arch.deb"
for package in "$daemon" "$gui" "$output/kestruned-dbgsym_${version}_$arch.deb" \
    "$output/kestrune-dbgsym_${version}_$arch.deb"; do
  [ -f "$package" ] || fail "no $(basename "$package") was made"
done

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
    grep -qxF "$path" <<<"$listed" || fail "$(basename "$package") lacks $path"
  done
}

expect_paths "$daemon" \
  /usr/bin/kestruned \
  /lib/systemd/system/kestruned.service \
  /usr/lib/systemd/user/kestruned.service \
  /lib/udev/rules.d/70-kestrune.rules \
  /usr/lib/sysusers.d/kestrune.conf \
  /usr/share/polkit-1/rules.d/50-kestrune.rules \
  /usr/share/man/man8/kestruned.8.gz \
  /usr/share/bash-completion/completions/kestruned \
  /usr/share/doc/kestruned/copyright \
  /usr/share/doc/kestruned/changelog.gz
expect_paths "$gui" \
  /usr/bin/kestrune \
  /usr/share/applications/org.kestrune.Kestrune.desktop \
  /usr/share/metainfo/org.kestrune.Kestrune.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/kestrune.svg \
  /usr/share/man/man1/kestrune.1.gz \
  /usr/share/bash-completion/completions/kestrune \
  /usr/share/doc/kestrune/copyright \
  /usr/share/doc/kestrune/changelog.gz

shared=$(comm -12 <(files "$daemon" | sort) <(files "$gui" | sort))
[ -z "$shared" ] || fail "files in both packages: $shared"

daemon_depends=$(dpkg-deb -f "$daemon" Depends)
gui_depends=$(dpkg-deb -f "$gui" Depends)
grep -qi qt <<<"$daemon_depends" && fail "kestruned depends on Qt: $daemon_depends"
grep -q "libsystemd0" <<<"$daemon_depends" || fail "kestruned's libraries are not its dependencies: $daemon_depends"
grep -q "systemd-sysusers" <<<"$daemon_depends" || fail "kestruned does not depend on what makes its user: $daemon_depends"
grep -qF "kestruned (= $version)" <<<"$gui_depends" || fail "kestrune does not depend on kestruned: $gui_depends"
grep -q "libqt6widgets6" <<<"$gui_depends" || fail "kestrune's libraries are not its dependencies: $gui_depends"
if [ -n "${KESTRUNE_MAINTAINER:-}" ]; then
  for package in "$daemon" "$gui"; do
    [ "$(dpkg-deb -f "$package" Maintainer)" = "$KESTRUNE_MAINTAINER" ] ||
      fail "$(basename "$package")'s Maintainer is not KESTRUNE_MAINTAINER's $KESTRUNE_MAINTAINER"
  done
fi

# Reproducible: dpkg-buildpackage dates the build by the changelog (SOURCE_DATE_EPOCH),
# and no file may carry the time it was built at.
for package in "$daemon" "$gui"; do
  latest=$(dpkg-deb --fsys-tarfile "$package" | TZ=UTC tar -tv --full-time | awk '{print $4 " " $5}' | sort | tail -n 1)
  [ "$(date -u -d "$latest" +%s)" -le "$built_at" ] ||
    fail "$(basename "$package") holds a file dated $latest, after the changelog's last entry"
done

# The service's maintainer scripts, by debhelper: the service user made and the unit
# enabled and started on install, restarted (not stopped first) on upgrade, stopped on
# remove; its enable state forgotten on purge only, so that "systemctl disable" outlives
# remove and reinstall.
scripts="$work/control"
dpkg-deb -e "$daemon" "$scripts"
for script in postinst prerm postrm; do
  [ -f "$scripts/$script" ] || fail "kestruned has no $script"
done
grep -q "systemd-sysusers.*kestrune.conf" "$scripts/postinst" || fail "kestruned's postinst makes no service user"
grep -q "was-enabled '\?kestruned.service" "$scripts/postinst" || fail "kestruned's postinst does not keep the enable state"
grep -q '_dh_action=restart' "$scripts/postinst" || fail "kestruned's postinst does not restart the service on upgrade"
# Each line of SCRIPT that runs COMMAND sits in a block entered only when CONDITION holds,
# and there is one.
only_when() {
  awk -v condition="$2" -v command="$3" '/^if / {inside = $0 ~ condition} /^fi/ {inside = 0}
    $0 ~ command {found = 1; if (!inside) bad = 1} END {exit bad || !found}' "$scripts/$1"
}
only_when prerm '"\\$1" = "?remove"?' 'deb-systemd-invoke stop' ||
  fail "kestruned's prerm does not stop the service on remove alone"
only_when postrm '"\\$1" = "?purge"?' 'deb-systemd-helper (--user )?purge' ||
  fail "kestruned's postrm does not keep the service's enable state until purge"
only_when postrm '"\\$1" = "?purge"?' 'rm -rf /var/lib/kestrune$' ||
  fail "kestruned's postrm does not remove the service's settings on purge, or removes them before"

unpacked="$work/unpacked"
mkdir "$unpacked"
dpkg-deb -x "$daemon" "$unpacked"
dpkg-deb -x "$gui" "$unpacked"
for program in kestruned kestrune; do
  package="$output/$program-dbgsym_${version}_$arch.deb"
  binary="$unpacked/usr/bin/$program"
  if readelf -S "$binary" | grep -qE '\.(debug_info|symtab)\b'; then
    fail "$program is not stripped"
  fi
  build_id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: *//p')
  [ -n "$build_id" ] || fail "$program has no build ID"
  contents "$package" | grep -qxF "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ||
    fail "$(basename "$package") lacks the symbols of $program (build ID $build_id)"
  # Hardened: a position-independent executable, every relocation resolved at start and
  # then read-only, the stack protector and fortified calls.
  dynamic=$(readelf -d "$binary")
  grep -qE 'FLAGS.*\bNOW\b|BIND_NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
  grep -qE 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || fail "$program is not a position-independent executable"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program has no read-only relocations"
  symbols=$(nm -D "$binary")
  grep -qw "__stack_chk_fail" <<<"$symbols" || fail "$program has no stack protector"
  grep -qE '\b__[a-z_]+_chk\b' <<<"$(grep -vw __stack_chk_fail <<<"$symbols")" || fail "$program calls no fortified function"
done
grep -qxF "ExecStart=/usr/bin/kestruned --realtime" "$unpacked/lib/systemd/system/kestruned.service" ||
  fail "the service unit does not start /usr/bin/kestruned"

# Errors and warnings fail; the few informational tags that stand are explained in
# debian/*.lintian-overrides.
lintian --pedantic --fail-on error,warning "$daemon" "$gui" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian finds fault with the packages"; }

echo "check-packages: $(basename "$daemon") and $(basename "$gui") hold what they should"
