#!/usr/bin/env bash
# Builds quellar, makes a sample NV12 clip (1920 x 1080, 60 frames of ffmpeg's test pattern) and
# streams it through the emulated scaler until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset plain >/dev/null
cmake --build --preset plain --target quellar -j "$(nproc)"
sample=build/sample.yuv
if [ ! -s "$sample" ]; then
  ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=30 -frames:v 60 \
         -pix_fmt nv12 -f rawvideo "$sample"
fi
exec build/plain/src/quellar -i "$sample" -w 1920 -h 1080 -f 30
