#!/usr/bin/env bash
# Builds the Debian package build/kadex_<version>_<arch>.deb from a Release
# build (build/release, the folder scripts/run.sh uses, so a Release build
# already there is reused). Install it with
#   apt install ./build/kadex_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh dpkg-dev help2man file
BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADEX_TESTS=OFF \
      -DKADEX_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
rm -f "$BUILD_DIR"/kadex_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
mkdir -p build
for deb in "$BUILD_DIR"/kadex_*.deb; do
  [ "$(dirname "$deb")" -ef build ] || mv -f "$deb" build/
  echo "package: build/$(basename "$deb")"
done
