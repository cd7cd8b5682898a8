#!/usr/bin/env bash
# The demo: make a short movie from the encoder's built-in test pattern (with
# a tone on one audio track), inspect it, decode it back, and play it with
# velkplay and its playback summary: in a window with sound where a display
# exists, headless (offscreen video, no sound device) where none does.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
out="$build/demo"
mkdir -p "$out"

for tool in velkenc velkinfo velkdec velkplay; do
  if [ ! -x "$bin/$tool" ]; then
    echo "demo: $bin/$tool is not built" >&2
    exit 1
  fi
done

echo "== velkenc: 320x240 test pattern, 3 s at 30 fps, with a tone"
"$bin/velkenc" --test-pattern=320x240,90 -o "$out/demo.vlk"
echo
echo "== velkinfo"
"$bin/velkinfo" "$out/demo.vlk"
echo
echo "== velkdec: video to Y4M, audio to WAV, first frame to PNG"
rm -rf "$out/png"
"$bin/velkdec" "$out/demo.vlk" -o "$out/demo.y4m" --audio "$out/demo.wav" --quiet
"$bin/velkdec" "$out/demo.vlk" --png "$out/png" --frames 1-1 --quiet
ls -l "$out"/demo.* "$out"/png
echo
echo "demo: made $out/demo.vlk and decoded it to $out/demo.y4m, $out/demo.wav and $out/png/"
echo
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "== velkplay /S: playing in a window (dismiss the summary box to finish)"
else
  echo "== velkplay /S: no display, playing headless"
  export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
fi
"$bin/velkplay" "$out/demo.vlk" /S
