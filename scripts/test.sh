#!/usr/bin/env bash
# Builds Quellar in its three native configurations (plain, ASan+UBSan, TSan), cross-built for
# 32-bit ARM (armhf, its tests under qemu-user), and the fuzz targets (clang, libFuzzer), and runs
# every test in each.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in plain asan tsan armhf fuzz; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset"
done
