#!/usr/bin/env bash
# Builds Quellar in its three configurations (plain, ASan+UBSan, TSan) and runs every test in each.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in plain asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset"
done
