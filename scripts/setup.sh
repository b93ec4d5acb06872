#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run Quellar. Run as root.
# Besides the native tools: the 32-bit ARM cross compiler, the armhf builds of the libraries and
# qemu-user to run the armhf build's tests (never g++-multilib: it conflicts with the cross compiler).
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev ffmpeg
          g++-arm-linux-gnueabihf qemu-user
          libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf libyuv-dev:armhf)
export DEBIAN_FRONTEND=noninteractive
updated=
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
  apt-get update -qq
  updated=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  [[ -n $updated ]] || apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
