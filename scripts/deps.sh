#!/usr/bin/env bash
# Installs the Debian packages KadEX needs to build, run and test (only the
# missing ones; apt-get update runs only when something must be installed).
# Packages named as arguments are installed too (scripts/package.sh adds the
# packaging tools).
set -euo pipefail
pkgs=(g++ cmake ninja-build pkg-config
      libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev qt6-svg-dev libgl-dev qt6-translations-l10n nlohmann-json3-dev
      libssl-dev libjpeg62-turbo-dev libftdi1-dev libhidapi-dev "$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
