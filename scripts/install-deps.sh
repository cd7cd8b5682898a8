#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need. Idempotent, and quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config   # toolchain
  clang libclang-rt-14-dev llvm                  # fuzz targets (libFuzzer) and sanitizer runtimes
  clang-format-14                                # make format / format-check: one pinned formatter
  libgtest-dev libgmock-dev                      # unit tests
  libbenchmark-dev                               # bench/
  libfftw3-dev                                   # bench/audio: reference FFT to compare with (benchmark only)
  libyuv-dev                                     # bench/convert: reference converters to compare with (benchmark only)
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core  # platform layer: window, sound, text
  libpng-dev                                     # velkdec --png
  nlohmann-json3-dev                             # the tools' --json output, and its tests
  xvfb xdotool                                   # headless window tests
  x11-utils xfonts-base                          # message box tests: xwininfo finds the boxes; SDL's X11 boxes need the core fonts
  x11-apps imagemagick                           # display tests: root-window screenshots (xwd, convert)
  libgl1-mesa-dri libegl-mesa0 libglx-mesa0      # display tests: OpenGL renderers (llvmpipe) under Xvfb and offscreen
  pulseaudio pulseaudio-utils                    # sound tests: a private sound server, recorded with parec
  doxygen                                        # make docs: the API reference, checked for undocumented symbols
  libfontconfig-dev                              # velkplay: finds the monospace font of the statistics line
  x11-utils                                      # velkplay X11 test: xwininfo finds the summary box
  xfonts-base                                    # SDL message boxes on X11 need the core fonts
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
