#!/usr/bin/env bash
# Installs every system package the build, the program and the tests need.
# Safe to run again: apt skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  # clang and its sanitizer runtimes: the AddressSanitizer build of the unit tests
  clang libclang-rt-14-dev
  # core libraries
  libcurl4-openssl-dev libsimdjson-dev nlohmann-json3-dev libarchive-dev liblzma-dev zlib1g-dev
  libplist-dev libre2-dev libsodium-dev libfmt-dev libspdlog-dev libbrotli-dev brotli libidn2-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev minisign libplist-utils
  libssl-dev openssl
  libarchive-tools time
  # Qt shell
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-svg-dev libqt6webenginecore6-bin
  libgl-dev libxkbcommon-dev
  # running the window without a display
  xvfb xauth fonts-dejavu-core dbus-x11
  # reading the display's clipboard in the end-to-end tests
  xclip
)

stamp=/var/lib/apt/periodic/kestrova-apt-updated
if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +720 2>/dev/null)" ]; then
  apt-get update
  mkdir -p "$(dirname "$stamp")" && touch "$stamp"
fi
apt-get install -y --no-install-recommends "${PACKAGES[@]}"

# Node.js for the page build and the end-to-end tests. Use the machine's own
# when it has one; otherwise Debian's.
if ! command -v node >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends nodejs npm
fi
