#!/usr/bin/env bash
# Installs the Debian packages the quick desk needs to build, test and run.
# Idempotent and quiet: it installs only what is missing and refreshes the
# package lists only when it has something to install.
set -euo pipefail

packages=(
  # tool chain
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
  clang libclang-rt-14-dev clang-format
  # libraries of the product
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev fonts-dejavu-core
  # the dark style the bar is tested under
  adwaita-qt6
  libssl-dev libcurl4-openssl-dev zlib1g-dev
  # tests (locales-all: number tests run under locales whose decimal separator is ","),
  # benchmarks and the exchange simulator
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  python3 python3-websockets python3-cryptography locales-all
  # a clock set back under a running test (libfaketime)
  faketime
  xvfb xauth xdotool x11-utils imagemagick
  # an X server with two monitors for the docking tests (Xvfb shows Qt only one)
  xserver-xorg-core xserver-xorg-video-dummy
  tinyproxy microsocks
  # a session bus and a notification server of the tests' own for the fill alerts
  dbus-daemon python3-dbus python3-gi
  # a real accessibility bus (bus launcher and registry) for the screen-reader test
  at-spi2-core dbus-bin
  nlohmann-json3-dev libsimdjson-dev
  # a hung stress test writes the stacks of its threads to its log through gdb
  gdb
  # the Debian package (scripts/package) and its test on a clean Debian root (scripts/test-package)
  lintian desktop-file-utils appstream debootstrap
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "deps.sh: missing packages (${missing[*]}) and not root; install them or run as root" >&2
    exit 1
  fi
else
  SUDO=
fi

echo "deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists; an old one may have stale ones.
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
