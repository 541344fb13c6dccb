#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, reusing build/release) and
# checks it: control fields and file list (dpkg-deb), lintian without errors,
# the desktop entry (desktop-file-validate), the udev rules (group access
# only); then unpacks it into a scratch root and runs the installed programs
# with HOME in a scratch folder: `kadex-cli --version`, `kadex-cli check` of an
# installed demo program (the per-user data folder must be created and
# seeded), and `kadex` started as the desktop entry starts it on a ".lth"
# file (offscreen), closed by SIGTERM, which must leave the file in its
# recent list.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh dpkg-dev help2man file lintian desktop-file-utils
bash scripts/package.sh
fail() { echo "package test: $*" >&2; exit 1; }

version=$(sed -n 's/^project(KadEX VERSION \([0-9]*\)\.\([0-9]*\).*/\1 \2/p' CMakeLists.txt)
read -r major minor <<<"$version"
version=$(printf '%d.%02d' "$major" "$minor")
arch=$(dpkg --print-architecture)
deb="build/kadex_${version}_${arch}.deb"
[ -f "$deb" ] || fail "$deb was not built"

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = kadex ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field: $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture field"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libftdi1-2 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib (computed from the binaries): $depends"
done

# File list.
files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/kadex ./usr/bin/kadex-cli ./usr/share/kadex/KadEX_Dev.cfg ./usr/share/kadex/KadEX.cfg \
         ./usr/share/kadex/turning_thread.lth ./usr/share/kadex/pocket_arcs.mll \
         ./lib/udev/rules.d/60-kadex.rules ./usr/share/applications/kadex.desktop \
         ./usr/share/mime/packages/kadex.xml ./usr/share/icons/hicolor/scalable/apps/kadex.svg \
         ./usr/share/man/man1/kadex-cli.1.gz ./usr/share/man/man1/kadex.1.gz \
         ./usr/share/doc/kadex/copyright ./usr/share/doc/kadex/changelog.gz; do
  grep -qxF "$f" <<<"$files" || fail "missing $f"
done

lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/kadex.desktop" || fail "desktop entry"
rules="$root/lib/udev/rules.d/60-kadex.rules"
grep -v '^#' "$rules" | grep -q 'MODE="0[0-7][0-7][1-7]"' && fail "a udev rule opens devices to everyone"
grep -v '^#' "$rules" | grep -v '^$' | grep -vq 'GROUP="plugdev"' && fail "a udev rule without the group"

# The installed programs, as an operator with an empty home folder.
home="$scratch/home"
mkdir -p "$home"
run() { env -u KADEX_HOME -u XDG_DATA_HOME HOME="$home" "$@"; }
got=$(run "$root/usr/bin/kadex-cli" --version)
[ "$got" = "kadex-cli (KadEX) $version" ] || fail "kadex-cli --version: $got"
got=$(run "$root/usr/bin/kadex" --version)
[ "$got" = "kadex (KadEX) $version" ] || fail "kadex --version: $got"
user="$home/.local/share/kadex"
run "$root/usr/bin/kadex-cli" check --machine "Токарный ТК-200" "$root/usr/share/kadex/turning_thread.lth" \
  || fail "kadex-cli check of the installed demo program"
for f in KadEX_Dev.cfg KadEX.cfg turning_thread.lth pocket_arcs.mll; do
  cmp -s "$user/$f" "$root/usr/share/kadex/$f" || fail "per-user folder not seeded with $f"
done
# A file the operator changed stays as it is.
echo "; changed by the operator" >>"$user/turning_thread.lth"
rm "$user/KadEX_Dev.cfg"
run "$root/usr/bin/kadex-cli" models >/dev/null || fail "kadex-cli models after reseeding"
grep -q "changed by the operator" "$user/turning_thread.lth" || fail "seeding replaced an operator's file"

# The window, started by the desktop entry's command on a double-clicked file.
part="$home/Детали/вал.lth"
mkdir -p "$(dirname "$part")"
cp "$root/usr/share/kadex/turning_thread.lth" "$part"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/kadex.desktop")
[ "$exec_line" = "kadex %f" ] || fail "desktop entry command: $exec_line"
mkdir -m 700 "$scratch/runtime"
# Started directly (not through a shell function) so that $! is kadex itself.
env -u KADEX_HOME -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" \
  PATH="$root/usr/bin:$PATH" kadex "$part" >"$scratch/kadex.out" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -qs "user interface started" "$user/Kadex.log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
grep -qs "user interface started" "$user/Kadex.log" || { cat "$scratch/kadex.out"; fail "kadex did not start"; }
kill -TERM "$pid"
wait "$pid" || { cat "$scratch/kadex.out"; fail "kadex did not end cleanly on SIGTERM"; }
grep -qs "quit from user interface" "$user/Kadex.log" || fail "kadex did not close its window"
run "$root/usr/bin/kadex-cli" config export | grep -qF "$part" || fail "the opened file is not in the recent list"

if [ "$(id -u)" -eq 0 ]; then
  apt-get install -s -q "./$deb" >/dev/null || fail "apt cannot install the package"
fi
echo "package test: $deb passed"
