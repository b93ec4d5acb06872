#!/usr/bin/env bash
# Runs the thread-heavy tests many times in a row with every core busy, in the plain and TSan
# builds, so that a test failing once in a while fails here: the black-box iterations, failures
# and Ctrl-C, the connect chain, the framebuffer task, the read and write tasks, the semaphore,
# the platform's callback thread and the scaler giving buffers back.
# Usage: scripts/repeat.sh [REPEATS [CTEST_REGEX]]   (20 repeats of those tests by default)
set -euo pipefail
cd "$(dirname "$0")/.."
repeats="${1:-20}"
regex="${2:-Iteration|Failures|Chain|Task|WholeFrames|Semaphore|ClientEdges|IdleAnswered|Platform/|HungCommands|CallbackThread|ProbedScaler|GiveBack|GivesBack}"
for preset in plain tsan; do
  echo "=== $preset: $repeats repeats ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -R "$regex" -j "$(nproc)" --repeat until-fail:"$repeats"
done
