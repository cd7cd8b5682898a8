#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the examples against
# the installed tree alone (once with pkg-config, once with find_package),
# and checks their frame checksums against velkdec --rgb of the same movie.
# usage: installed_examples.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

movie=$work/movie.vlk
"$prefix/bin/velkenc" --test-pattern=96x64,20 -o "$movie" --quiet
"$prefix/bin/velkinfo" "$movie" | grep -qi track || { echo "the test movie has no sound track"; exit 1; }
"$prefix/bin/velkdec" "$movie" --rgb "$work/frames.raw" --layout Rgba32 --quiet
(cd "$work" && split -b $((96 * 64 * 4)) -d -a 4 frames.raw frame_ &&
  n=1 && for f in frame_*; do echo "$n $(cksum < "$f")"; n=$((n + 1)); done) > "$work/expected.txt"
[ "$(wc -l < "$work/expected.txt")" -eq 20 ] || { echo "velkdec wrote $(wc -l < "$work/expected.txt") frames"; exit 1; }

check() { # name output
  if ! diff -q "$work/expected.txt" "$2" >/dev/null; then
    echo "$1: checksums differ from velkdec --rgb"; diff "$work/expected.txt" "$2" | head; exit 1
  fi
}

# pkg-config, shared libraries.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# Every installed header compiles on its own as C11 and as C++, warnings as errors.
for header in "$prefix"/include/velk/*.h; do
  name=velk/$(basename "$header")
  printf '#include "%s"\nint velk_header_check;\n' "$name" > "$work/header.c"
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only $(pkg-config --cflags velk-sdl) "$work/header.c" ||
    { echo "$name does not compile as C11"; exit 1; }
  c++ -x c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only $(pkg-config --cflags velk-sdl) "$work/header.c" ||
    { echo "$name does not compile as C++"; exit 1; }
done
libdir=$(pkg-config --variable=libdir velk)
for example in decode_to_rgba custom_input; do
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/$example.c" -o "$work/$example" \
    $(pkg-config --cflags --libs velk)
done
LD_LIBRARY_PATH=$libdir "$work/decode_to_rgba" "$movie" > "$work/file.txt"
check "decode_to_rgba (pkg-config)" "$work/file.txt"
LD_LIBRARY_PATH=$libdir "$work/decode_to_rgba" --memory "$movie" > "$work/memory.txt"
check "decode_to_rgba --memory (pkg-config)" "$work/memory.txt"
LD_LIBRARY_PATH=$libdir "$work/custom_input" "$movie" > "$work/custom.txt"
check "custom_input (pkg-config)" "$work/custom.txt"

# The SDL examples, headless: dummy video, dummy (real-time) audio.
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/sdl_player.c" -o "$work/sdl_player" \
  $(pkg-config --cflags --libs velk-sdl)
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/game_mixer.c" -o "$work/game_mixer" \
  $(pkg-config --cflags --libs velk sdl2) -lm
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
out=$(LD_LIBRARY_PATH=$libdir timeout 60 "$work/sdl_player" "$movie")
[ "$out" = "played 20 frames" ] || { echo "sdl_player: $out"; exit 1; }
out=$(LD_LIBRARY_PATH=$libdir timeout 60 "$work/game_mixer" "$movie")
case "$out" in
  "played 20 frames, pulled "[1-9]*) ;;
  *) echo "game_mixer: $out"; exit 1 ;;
esac
unset SDL_VIDEODRIVER SDL_AUDIODRIVER

# find_package(Velk), static archives.
cmake -S "$source/examples" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DVELK_STATIC=ON >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/decode_to_rgba" "$movie" > "$work/cmake.txt"
check "decode_to_rgba (find_package)" "$work/cmake.txt"
"$work/cmake-build/custom_input" "$movie" > "$work/cmake-custom.txt"
check "custom_input (find_package)" "$work/cmake-custom.txt"
echo "examples built against the installed tree and checked: $(ls "$work/cmake-build" | grep -c -E '^[a-z_]+$') executables"
