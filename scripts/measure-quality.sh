#!/usr/bin/env bash
# Quality measurement on synthetic natural-looking clips (pan, zoom, fade,
# scroll, whip pan with motion blur, sprites over a still background, film
# grain): velkenc against per-frame JPEG (cjpeg, 4:2:0) and VP8 (vpxenc, good
# quality, two passes, constant quality, one thread). Velk movies are decoded
# by velkdec and compared with the source, so the figures are the decoder's.
# Measurement only: the reference tools are never linked into the product.
#
#   [CLIPS="pan zoom ..."] [SIZE=640x480] [N=60] scripts/measure-quality.sh [BUILD_DIR] [WORK_DIR]
#   MODE=speed [SIZE=1280x720] [N=120] scripts/measure-quality.sh [BUILD_DIR] [WORK_DIR]
#
# Quality mode writes, per clip: the JPEG, VP8 and Velk rate-distortion
# curves, Velk at VP8's bit rate (cq-level 20, vpxenc's default rate cap) and
# at JPEG quality 50's size,
# each with the rate it hit (two passes); and all curves as rd.png in BUILD_DIR. Speed
# mode times velkenc (fast and medium, 1 and 8 threads) against
# vpxenc --good --cpu-used=4 --threads=8 on the pan clip, best of two runs,
# then vpxenc at velkenc fast's bit rate and velkenc (fast and medium) at
# vpxenc's.
#
# Needs: imagemagick libjpeg-turbo-progs vpx-tools (sox for the audio line)
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d /tmp/velk-measure.XXXXXX)}
mkdir -p "$work"
SIZE=${SIZE:-$([ "${MODE:-}" = speed ] && echo 1280x720 || echo 640x480)}
W=${SIZE%x*} H=${SIZE#*x} FPS=30
N=${N:-$([ "${MODE:-}" = speed ] && echo 120 || echo 60)}
for t in convert cjpeg djpeg vpxenc vpxdec bc; do
  command -v "$t" >/dev/null || { echo "measure: $t is missing (apt-get install imagemagick libjpeg-turbo-progs vpx-tools bc)" >&2; exit 1; }
done
[ -x "$build/bin/velkenc" ] && [ -x "$build/bin/velkdec" ] || { echo "measure: velkenc and velkdec are not built in $build" >&2; exit 1; }

# The helper (clips, Y4M from PPM with the JPEG colour transform, PSNR, audio SNR).
helper="$work/measure-helper"
sed -n '/^\/\/ BEGIN HELPER$/,/^\/\/ END HELPER$/p' "$0" > "$work/helper.cpp"
libs=$(find "$build" -name 'libvelk_*.a' | tr '\n' ' ')
c++ -O2 -std=c++20 -I. -Iinclude -I"$build/include" "$work/helper.cpp" \
    -Wl,--start-group $libs -Wl,--end-group -lpthread -o "$helper"

frames() { # clip -> $work/$1.y4m (and PPM frames in $work/$1/)
  local clip=$1 dir="$work/$1"
  [ -s "$work/$clip.y4m" ] && return 0
  mkdir -p "$dir"
  "$helper" clip "$clip" $W $H $N "$dir"
  "$helper" y4m $W $H $FPS "$work/$clip.y4m" "$dir"/[0-9]*.ppm
}

json() { grep -o "\"$2\": *[0-9.]*" "$1" | head -1 | sed 's/.*: *//'; }
pixels=$((W*H*N))
kbps_of() { echo "$1*8*$FPS/$N/1000" | bc -l; } # bytes -> kbit/s
bpp_of() { echo "$1*8/$pixels" | bc -l; }

velk() { # clip tag options... -> "bytes kbps y_dB" of the decoded movie
  local clip=$1 tag=$2; shift 2
  "$build/bin/velkenc" "$work/$clip.y4m" -o "$work/$clip-$tag.vlk" --json --quiet --threads 8 "$@" > "$work/$clip-$tag.json"
  "$build/bin/velkdec" "$work/$clip-$tag.vlk" -o "$work/$clip-$tag.dec.y4m" --quiet
  local bytes; bytes=$(json "$work/$clip-$tag.json" videoBytes)
  echo "$bytes $(kbps_of $bytes) $("$helper" psnr "$work/$clip.y4m" "$work/$clip-$tag.dec.y4m" | awk '{print $1}')"
  rm -f "$work/$clip-$tag.dec.y4m"
}
vp8() { # clip tag options... -> "bytes kbps y_dB" (bytes of the frames, IVF headers aside)
  local clip=$1 tag=$2; shift 2
  vpxenc --codec=vp8 "$@" -o "$work/$clip-$tag.ivf" "$work/$clip.y4m" 2>/dev/null
  vpxdec -o "$work/$clip-$tag.vp8.y4m" "$work/$clip-$tag.ivf" 2>/dev/null
  local bytes=$(( $(stat -c %s "$work/$clip-$tag.ivf") - 32 - 12 * N ))
  echo "$bytes $(kbps_of $bytes) $("$helper" psnr "$work/$clip.y4m" "$work/$clip-$tag.vp8.y4m" | awk '{print $1}')"
  rm -f "$work/$clip-$tag.vp8.y4m"
}
# The reference point: constrained quality 20 with vpxenc's default bit rate
# cap; the curve lifts the cap so that the level alone sets the rate.
vp8ref() { vp8 "$1" ref --good --cpu-used=0 --threads=1 --passes=2 --end-usage=q --cq-level=20 --kf-max-dist=30; }
# (vpxenc keeps to its quantiser range, so the range is narrowed around the level.)
vp8q() { vp8 "$1" "cq$2" --good --cpu-used=0 --threads=1 --passes=2 --end-usage=q --cq-level=$2 --kf-max-dist=30 \
           --target-bitrate=100000 --min-q=$(( $2 > 4 ? $2 - 4 : 0 )) --max-q=$(( $2 + 4 )); }
jpeg() { # clip quality -> "bytes kbps y_dB"
  local clip=$1 q=$2 bytes=0 pgms=()
  for p in "$work/$clip"/[0-9]*.ppm; do
    cjpeg -quality $q -sample 2x2 "$p" > "$p.jpg" 2>/dev/null
    bytes=$((bytes + $(stat -c %s "$p.jpg")))
    djpeg -grayscale "$p.jpg" > "$p.pgm"; pgms+=("$p.pgm")
  done
  echo "$bytes $(kbps_of $bytes) $("$helper" psnr-pgm "$work/$clip.y4m" "${pgms[@]}")"
  rm -f "$work/$clip"/*.jpg "$work/$clip"/*.pgm
}

if [ "${MODE:-}" = speed ]; then
  clip=${CLIPS:-pan}
  frames $clip
  best() { # command... -> best wall seconds of two runs
    local b=999999
    for r in 1 2; do
      local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; local e; e=$(date +%s.%N)
      b=$(echo "if ($e-$s < $b) $e-$s else $b" | bc -l)
    done
    echo "$b"
  }
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  vs=$(best vpxenc --codec=vp8 --good --cpu-used=4 --threads=8 -o "$work/speed.ivf" "$work/$clip.y4m")
  printf '%-34s %7.2f frames/s\n' "vpxenc --good --cpu-used=4 -t 8" "$(echo "$N/$vs" | bc -l)"
  for preset in fast medium; do
    for threads in 1 8; do
      s=$(best "$build/bin/velkenc" "$work/$clip.y4m" -o "$work/speed.vlk" --quiet --preset $preset --threads $threads)
      [ $preset = fast ] && [ $threads = 8 ] && s8=$s
      printf '%-34s %7.2f frames/s  (%.2fx vpxenc)\n' "velkenc --preset $preset --threads $threads" \
        "$(echo "$N/$s" | bc -l)" "$(echo "$vs/$s" | bc -l)"
    done
  done
  # The same at equal rates: each encoder at the other's bit rate.
  vk=$(( $(stat -c %s "$work/speed.ivf") * 8 * FPS / N / 1000 ))
  "$build/bin/velkenc" "$work/$clip.y4m" -o "$work/speed.vlk" --quiet --preset fast --threads 8 --json > "$work/speed.json"
  fk=$(printf %.0f "$(json "$work/speed.json" videoBitrateKbps)")
  vs2=$(best vpxenc --codec=vp8 --good --cpu-used=4 --threads=8 --target-bitrate=$fk -o "$work/speed2.ivf" "$work/$clip.y4m")
  printf '%-34s %7.2f frames/s  (velkenc fast -t 8 is %.2fx as fast)\n' "vpxenc ... at $fk kbit/s (velkenc fast's)" \
    "$(echo "$N/$vs2" | bc -l)" "$(echo "$vs2/$s8" | bc -l)"
  for preset in fast medium; do
    s=$(best "$build/bin/velkenc" "$work/$clip.y4m" -o "$work/speed.vlk" --quiet --preset $preset --threads 8 --bitrate $vk)
    printf '%-34s %7.2f frames/s  (%.2fx vpxenc)\n' "velkenc $preset -t 8 at $vk kbit/s (vpxenc's)" \
      "$(echo "$N/$s" | bc -l)" "$(echo "$vs/$s" | bc -l)"
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

results="$work/results.txt"
: > "$results"
{
  echo "# $W x $H, $N frames at $FPS fps; rates are video kbit/s, PSNR is luma over the clip"
  printf '%-8s | %-22s | %-30s | %-22s | %-30s\n' clip "VP8 ref: kbps dB" "velk at VP8 rate: kbps dB gap" \
    "JPEG q50: kbps dB" "velk at JPEG size: kbps dB delta"
} | tee -a "$results"
for clip in ${CLIPS:-pan zoom fade scroll whip sprites grain}; do
  frames $clip
  curves="$work/$clip.curves"; : > "$curves"
  for q in 10 30 50 70 90; do echo "jpeg $(jpeg $clip $q)" >> "$curves"; done
  for cq in 8 14 20 32 48; do echo "vp8 $(vp8q $clip $cq)" >> "$curves"; done
  for q in 20 40 60 75 90; do echo "velk $(velk $clip q$q --quality $q)" >> "$curves"; done
  read -r _ vk vdb < <(vp8ref $clip)
  echo "vp8ref x $vk $vdb" >> "$curves"
  read -r _ jk jdb < <(jpeg $clip 50)
  # Two passes, as VP8 had.
  velk2() { # clip tag kbps
    "$build/bin/velkenc" "$work/$1.y4m" --pass 1 --stats "$work/$1-$2.stats" --bitrate "$3" --quiet --threads 8
    velk "$1" "$2" --pass 2 --stats "$work/$1-$2.stats" --bitrate "$3"
  }
  read -r _ k1 d1 < <(velk2 $clip atvp8 "$(printf %.0f "$vk")")
  read -r _ k2 d2 < <(velk2 $clip atjpeg "$(printf %.0f "$jk")")
  echo "velkvp8 x $k1 $d1" >> "$curves"
  printf '%-8s | %8.1f %6.2f        | %8.1f %6.2f %+6.2f (%+5.1f%%) | %8.1f %6.2f        | %8.1f %6.2f %+6.2f (%+5.1f%%)\n' \
    $clip "$vk" "$vdb" "$k1" "$d1" "$(echo "$d1-$vdb" | bc -l)" "$(echo "($k1/$vk-1)*100" | bc -l)" \
    "$jk" "$jdb" "$k2" "$d2" "$(echo "$d2-$jdb" | bc -l)" "$(echo "($k2/$jk-1)*100" | bc -l)" | tee -a "$results"
done

# The rate-distortion plot: one panel per clip, PSNR over log bits per pixel.
mvg="$work/rd.mvg"; : > "$mvg"
set -- ${CLIPS:-pan zoom fade scroll whip sprites grain}
cols=4 pw=360 ph=270 i=0
font=$(fc-match -f '%{file}' 'DejaVu Sans' 2>/dev/null || true)
[ -n "$font" ] && echo "font '$font'" >> "$mvg"
for clip in "$@"; do
  ox=$(( (i % cols) * pw )) oy=$(( (i / cols) * ph )); i=$((i+1))
  awk -v ox=$ox -v oy=$oy -v pw=$pw -v ph=$ph -v clip=$clip -v px=$((W*H*FPS)) '
    function X(k) { return ox + 45 + (log(k) - l0) / (l1 - l0) * (pw - 60) }
    function Y(d) { return oy + ph - 30 - (d - d0) / (d1 - d0) * (ph - 55) }
    { t[NR]=$1; k[NR]=$3; d[NR]=$4 }
    END {
      l0=1e9; l1=-1e9; d0=1e9; d1=-1e9
      for (j=1;j<=NR;j++) { if (k[j]<=0) continue; l=log(k[j]); if (l<l0) l0=l; if (l>l1) l1=l; if (d[j]<d0) d0=d[j]; if (d[j]>d1) d1=d[j] }
      l0-=0.1; l1+=0.1; d0=int(d0)-1; d1=int(d1)+1
      printf "stroke black fill none rectangle %d,%d %d,%d\n", ox+45, oy+25, ox+pw-15, oy+ph-30
      printf "stroke none fill black font-size 13 text %d,%d \"%s\"\n", ox+50, oy+18, clip
      printf "font-size 10 text %d,%d \"kbit/s (log)\" text %d,%d \"%d\" text %d,%d \"%d\"\n", ox+pw/2-20, oy+ph-5, ox+5, Y(d0)+4, d0, ox+5, Y(d1)+4, d1
      for (g=10; g<=100000; g*=10) for (m=1; m<=5; m+=4) { v=g*m; if (log(v)>=l0 && log(v)<=l1) printf "text %d,%d \"%d\"\n", X(v)-8, oy+ph-17, v }
      split("jpeg vp8 velk", names, " "); split("blue red green", colours, " ")
      for (n=1;n<=3;n++) {
        pts=""
        for (j=1;j<=NR;j++) if (t[j]==names[n]) pts = pts sprintf(" %.1f,%.1f", X(k[j]), Y(d[j]))
        if (pts!="") printf "stroke %s stroke-width 2 fill none polyline%s\n", colours[n], pts
        printf "stroke none fill %s font-size 11 text %d,%d \"%s\"\n", colours[n], ox+pw-70, oy+ph-45-15*(n-1), names[n]
      }
      for (j=1;j<=NR;j++) if (t[j]=="velkvp8" || t[j]=="vp8ref") printf "stroke %s fill %s circle %.1f,%.1f %.1f,%.1f\n", t[j]=="vp8ref" ? "red" : "green", t[j]=="vp8ref" ? "red" : "green", X(k[j]), Y(d[j]), X(k[j])+3, Y(d[j])
    }' "$work/$clip.curves" >> "$mvg"
done
rows=$(( ($# + cols - 1) / cols ))
convert -size $((cols*pw))x$((rows*ph)) xc:white -draw "$(cat "$mvg")" "$build/rd.png"
echo "plot in $build/rd.png"

# Audio: a music-like signal (chords of plucked strings) at 22050 Hz stereo.
if command -v sox >/dev/null; then
  sox -n -r 22050 -c 2 -b 16 "$work/music.wav" synth 8 pluck C3 pluck E3 pluck G3 pluck C4 \
      remix 1,2,3 2,3,4 tremolo 3 40 gain -3 2>/dev/null
  "$build/bin/velkenc" --test-pattern=160x120,240 --audio "$work/music.wav" -o "$work/music.vlk" --quiet
  echo "audio SNR, 22050 Hz stereo music, default quality: $("$helper" audio-snr "$work/music.vlk" "$work/music.wav") dB" | tee -a "$results"
fi
echo "results in $results"
exit 0

// BEGIN HELPER
// The measurement helper: synthetic clips as PPM frames, PPM frames to Y4M
// with the JPEG colour transform,
// PSNR between Y4M files and against PGM luma, and the SNR of a movie's first
// audio track against its source WAV.
//   clip NAME W H N DIR             y4m W H FPS OUT.y4m IN.ppm...
//   psnr REF.y4m TEST.y4m
//   psnr-pgm REF.y4m F.pgm...       audio-snr MOVIE.vlk SOURCE.wav
#include "audio/audio_decoder.h"
#include "encoder/input/wav_reader.h"
#include "encoder/input/y4m_reader.h"
#include "velk/movie.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velk;

// ---- Clip generator: natural-looking synthetic scenes, as PPM frames ----

struct Rgb { float R, G, B; };

struct Image {
    int W = 0, H = 0;
    std::vector<Rgb> P;
    void Resize(int w, int h) { W = w; H = h; P.assign(size_t(w) * h, Rgb{0, 0, 0}); }
    Rgb &At(int x, int y) { return P[size_t(y) * W + x]; }
    // Bilinear with clamped edges.
    Rgb Sample(float x, float y) const
    {
        x = std::clamp(x, 0.0f, float(W - 1.001f));
        y = std::clamp(y, 0.0f, float(H - 1.001f));
        const int ix = int(x), iy = int(y);
        const float fx = x - ix, fy = y - iy;
        const Rgb &a = P[size_t(iy) * W + ix], &b = P[size_t(iy) * W + ix + 1];
        const Rgb &c = P[size_t(iy + 1) * W + ix], &d = P[size_t(iy + 1) * W + ix + 1];
        auto mix = [&](float pa, float pb, float pc, float pd) {
            return (pa * (1 - fx) + pb * fx) * (1 - fy) + (pc * (1 - fx) + pd * fx) * fy;
        };
        return {mix(a.R, b.R, c.R, d.R), mix(a.G, b.G, c.G, d.G), mix(a.B, b.B, c.B, d.B)};
    }
};

// Value noise on a hashed lattice, smooth-step interpolated.
static float Hash(int x, int y, int seed)
{
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}
static float Noise(float x, float y, int seed)
{
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    float fx = x - ix, fy = y - iy;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed), c = Hash(ix, iy + 1, seed),
                d = Hash(ix + 1, iy + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}
static float Fbm(float x, float y, int seed, int octaves, float gain)
{
    float s = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        s += amp * Noise(x, y, seed + o * 17);
        norm += amp;
        amp *= gain;
        x *= 2.03f;
        y *= 2.03f;
    }
    return s / norm;
}

// A landscape-like picture: sky gradient, hills, textured fields, hard-edged
// shapes (houses, rocks) and fine foliage detail.
static void MakeScene(Image &img, int w, int h, int seed)
{
    img.Resize(w, h);
    std::mt19937 rng(seed);
    const float horizon = h * 0.38f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float hill = horizon + 60 * Fbm(x / 300.0f, 0.5f, seed + 1, 4, 0.5f) - 30;
            Rgb c;
            if (y < hill) {
                const float t = y / hill, cl = Fbm(x / 180.0f, y / 90.0f, seed + 2, 5, 0.55f);
                const float cloud = std::clamp((cl - 0.45f) * 3, 0.0f, 1.0f);
                c = {90 + 60 * t, 140 + 50 * t, 220 - 10 * t};
                c = {c.R + (235 - c.R) * cloud, c.G + (235 - c.G) * cloud, c.B + (240 - c.B) * cloud};
            } else {
                const float f = Fbm(x / 120.0f, y / 60.0f, seed + 3, 6, 0.6f);
                const float fine = Fbm(x / 3.0f, y / 3.0f, seed + 4, 3, 0.6f);
                const float field = Fbm(x / 400.0f, y / 200.0f, seed + 5, 3, 0.5f);
                c = {60 + 120 * field * f, 80 + 110 * f, 40 + 50 * field};
                const float d = (fine - 0.5f) * 70;
                c = {c.R + d, c.G + d, c.B + d * 0.6f};
                // Rows of crops: stripes that follow the field.
                const float stripe = std::sin((x * 0.7f + y * 2.3f + 40 * field) * 0.35f);
                if (field > 0.55f)
                    c = {c.R + 18 * stripe, c.G + 18 * stripe, c.B + 8 * stripe};
            }
            img.At(x, y) = c;
        }
    // Hard-edged shapes.
    std::uniform_real_distribution<float> U(0, 1);
    for (int i = 0; i < w * h / 9000; ++i) {
        const float cx = U(rng) * w, cy = horizon + U(rng) * (h - horizon), r = 6 + U(rng) * 40;
        const Rgb col = {40 + 200 * U(rng), 40 + 200 * U(rng), 40 + 200 * U(rng)};
        const bool box = U(rng) < 0.5f;
        for (int y = std::max(0, int(cy - r)); y < std::min(h, int(cy + r) + 1); ++y)
            for (int x = std::max(0, int(cx - r)); x < std::min(w, int(cx + r) + 1); ++x) {
                const float dx = x - cx, dy = y - cy;
                float inside = box ? std::min(r - std::fabs(dx), r * 0.7f - std::fabs(dy))
                                   : r - std::sqrt(dx * dx + dy * dy);
                const float a = std::clamp(inside, 0.0f, 1.0f);
                if (a <= 0)
                    continue;
                const float t = 0.8f + 0.4f * Fbm(x / 8.0f, y / 8.0f, seed + 9 + i, 3, 0.5f);
                Rgb &p = img.At(x, y);
                p = {p.R + (col.R * t - p.R) * a, p.G + (col.G * t - p.G) * a, p.B + (col.B * t - p.B) * a};
                if (box && std::fmod(std::fabs(dx) + 0.5f, 9.0f) < 1.5f && std::fabs(dy) < r * 0.5f)
                    p = {p.R * 0.4f, p.G * 0.4f, p.B * 0.4f}; // windows
            }
    }
}

// Text-like page: dark strokes in glyph cells on white.
static void MakePage(Image &img, int w, int h, int seed)
{
    img.Resize(w, h);
    for (Rgb &p : img.P)
        p = {250, 250, 245};
    std::mt19937 rng(seed);
    for (int line = 0; line * 22 + 30 < h; ++line) {
        int x = 10;
        const int base = line * 22 + 22;
        while (x < w - 20) {
            const int word = 2 + int(rng() % 8);
            for (int g = 0; g < word && x < w - 12; ++g, x += 9) {
                const int strokes = 2 + int(rng() % 3);
                for (int s = 0; s < strokes; ++s) {
                    const float x0 = x + float(rng() % 7), y0 = base - float(rng() % 12);
                    const float x1 = x + float(rng() % 7), y1 = base - float(rng() % 12);
                    for (int k = 0; k <= 24; ++k) {
                        const float t = k / 24.0f, px = x0 + (x1 - x0) * t, py = y0 + (y1 - y0) * t;
                        for (int yy = int(py) - 1; yy <= int(py) + 1; ++yy)
                            for (int xx = int(px) - 1; xx <= int(px) + 1; ++xx) {
                                if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                                    continue;
                                const float d = std::hypot(xx + 0.5f - px, yy + 0.5f - py);
                                const float a = std::clamp(1.3f - d, 0.0f, 1.0f);
                                Rgb &p = img.At(xx, yy);
                                p = {std::min(p.R, 250 - 230 * a), std::min(p.G, 250 - 230 * a),
                                     std::min(p.B, 245 - 225 * a)};
                            }
                    }
                }
            }
            x += 9;
        }
    }
}

static bool WritePpm(const std::string &path, const Image &img)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "P6\n%d %d\n255\n", img.W, img.H);
    std::vector<uint8_t> row(size_t(img.W) * 3);
    for (int y = 0; y < img.H; ++y) {
        for (int x = 0; x < img.W; ++x) {
            const Rgb &p = img.P[size_t(y) * img.W + x];
            row[3 * x] = uint8_t(std::clamp(std::lround(p.R), 0l, 255l));
            row[3 * x + 1] = uint8_t(std::clamp(std::lround(p.G), 0l, 255l));
            row[3 * x + 2] = uint8_t(std::clamp(std::lround(p.B), 0l, 255l));
        }
        fwrite(row.data(), 1, row.size(), f);
    }
    return fclose(f) == 0;
}

// Renders out from src: output pixel (x, y) shows src at (ox + x*s, oy + y*s),
// 2x2 supersampled, averaged over `taps` positions along (bx, by) (motion blur).
static void View(const Image &src, Image &out, float ox, float oy, float s, float bx = 0, float by = 0,
                 int taps = 1)
{
    for (int y = 0; y < out.H; ++y)
        for (int x = 0; x < out.W; ++x) {
            Rgb acc{0, 0, 0};
            int n = 0;
            for (int t = 0; t < taps; ++t) {
                const float m = taps > 1 ? float(t) / (taps - 1) - 0.5f : 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        const Rgb c = src.Sample(ox + (x + 0.25f + 0.5f * i) * s + bx * m,
                                                 oy + (y + 0.25f + 0.5f * j) * s + by * m);
                        acc = {acc.R + c.R, acc.G + c.G, acc.B + c.B};
                        ++n;
                    }
            }
            out.At(x, y) = {acc.R / n, acc.G / n, acc.B / n};
        }
}

int MakeClip(const std::string &name, int W, int H, int N, const std::string &dir)
{
    Image base, out;
    out.Resize(W, H);
    std::mt19937 rng(7);
    std::normal_distribution<float> grain(0, 7);
    if (name == "scroll")
        MakePage(base, W, H + 3 * N + 8, 5);
    else if (name == "whip")
        MakeScene(base, int(1.5f * W) + 60 * N + 200, int(1.5f * H) + 8, 3);
    else
        MakeScene(base, int(W * 2.2f), int(H * 2.0f), 1);
    Image sprite;
    if (name == "sprites")
        MakeScene(sprite, 400, 400, 11);
    struct Sprite { float X, Y, Vx, Vy, R; int Sx, Sy; };
    std::vector<Sprite> sprites;
    std::uniform_real_distribution<float> U(0, 1);
    for (int i = 0; i < 8; ++i)
        sprites.push_back({U(rng) * W, U(rng) * H, (U(rng) - 0.5f) * 10, (U(rng) - 0.5f) * 7,
                           float(H) * (0.04f + 0.06f * U(rng)), int(U(rng) * 200), int(U(rng) * 200)});
    float whipX = 0;
    for (int f = 0; f < N; ++f) {
        if (name == "pan") {
            View(base, out, 5.0f * f, 60 + 2.5f * f, 1.5f);
        } else if (name == "zoom") {
            const float s = 2.0f * (1 - 0.3f * f / N);
            View(base, out, base.W / 2 - W * s / 2, base.H / 2 - H * s / 2, s);
        } else if (name == "fade") {
            View(base, out, 40, 60, 1.5f);
            const float k = 1 - float(f) / N;
            for (Rgb &p : out.P)
                p = {p.R * k, p.G * k, p.B * k};
        } else if (name == "scroll") {
            View(base, out, 0, 3.0f * f, 1.0f);
        } else if (name == "whip") {
            // 40 to 60 output pixels a frame, shutter open half the frame.
            const float v = 40 + 20 * std::sin(3.14159f * f / std::max(1, N - 1));
            View(base, out, whipX * 1.5f, 4, 1.5f, 0.5f * v * 1.5f, 0, 12);
            whipX += v;
        } else if (name == "sprites") {
            View(base, out, 40, 60, 1.5f);
            for (Sprite &s : sprites) {
                for (int y = std::max(0, int(s.Y - s.R)); y < std::min(H, int(s.Y + s.R) + 2); ++y)
                    for (int x = std::max(0, int(s.X - s.R)); x < std::min(W, int(s.X + s.R) + 2); ++x) {
                        const float d = s.R - std::hypot(x + 0.5f - s.X, y + 0.5f - s.Y);
                        const float a = std::clamp(d, 0.0f, 1.0f);
                        if (a <= 0)
                            continue;
                        const Rgb c = sprite.Sample(s.Sx + x - s.X + s.R, s.Sy + y - s.Y + s.R);
                        Rgb &p = out.At(x, y);
                        p = {p.R + (c.R - p.R) * a, p.G + (c.G - p.G) * a, p.B + (c.B - p.B) * a};
                    }
                s.X += s.Vx;
                s.Y += s.Vy;
                if (s.X < 0 || s.X > W)
                    s.Vx = -s.Vx;
                if (s.Y < 0 || s.Y > H)
                    s.Vy = -s.Vy;
            }
        } else if (name == "grain") {
            View(base, out, 40 + 1.0f * f, 60, 1.5f);
            for (Rgb &p : out.P) {
                const float g = grain(rng);
                p = {p.R + g, p.G + g, p.B + g};
            }
        } else {
            fprintf(stderr, "clip: unknown clip %s\n", name.c_str());
            return 2;
        }
        char file[32];
        snprintf(file, sizeof file, "/%03d.ppm", f);
        if (!WritePpm(dir + file, out))
            return 1;
    }
    return 0;
}

// ---- Y4M, PSNR, audio ----

static std::string ReadAll(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Binary PPM (P6) or PGM (P5) with maxval 255.
static bool ReadPnm(const char *path, int channels, uint32_t *w, uint32_t *h, std::vector<uint8_t> *pixels)
{
    const std::string b = ReadAll(path);
    size_t pos = 0;
    auto token = [&]() {
        while (pos < b.size()) {
            if (b[pos] == '#') {
                while (pos < b.size() && b[pos] != '\n')
                    ++pos;
            } else if (isspace(uint8_t(b[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        size_t start = pos;
        while (pos < b.size() && !isspace(uint8_t(b[pos])))
            ++pos;
        return b.substr(start, pos - start);
    };
    if (token() != (channels == 3 ? "P6" : "P5"))
        return false;
    *w = uint32_t(atoi(token().c_str()));
    *h = uint32_t(atoi(token().c_str()));
    if (token() != "255")
        return false;
    ++pos;
    const size_t n = size_t(*w) * *h * channels;
    if (b.size() < pos + n)
        return false;
    pixels->assign(b.begin() + long(pos), b.begin() + long(pos + n));
    return true;
}

static int MakeY4m(int argc, char **argv)
{
    const uint32_t w = uint32_t(atoi(argv[2])), h = uint32_t(atoi(argv[3]));
    FILE *out = fopen(argv[5], "wb");
    if (!out)
        return 1;
    fprintf(out, "YUV4MPEG2 W%u H%u F%s:1 Ip A1:1 C420jpeg\n", w, h, argv[4]);
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> rgb, y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch);
    std::vector<int> cb(size_t(w) * h), cr(size_t(w) * h);
    for (int i = 6; i < argc; ++i) {
        uint32_t fw, fh;
        if (!ReadPnm(argv[i], 3, &fw, &fh, &rgb) || fw != w || fh != h) {
            fprintf(stderr, "measure-helper: bad frame %s\n", argv[i]);
            return 1;
        }
        // The JPEG library's fixed-point colour transform, so that luma is the
        // same samples cjpeg codes.
        for (size_t p = 0; p < size_t(w) * h; ++p) {
            const int r = rgb[3 * p], g = rgb[3 * p + 1], b = rgb[3 * p + 2];
            y[p] = uint8_t((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
            cb[p] = (-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32767) >> 16;
            cr[p] = (32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32767) >> 16;
        }
        for (uint32_t yy = 0; yy < ch; ++yy)
            for (uint32_t xx = 0; xx < cw; ++xx) {
                int su = 0, sv = 0, n = 0;
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        const uint32_t sy = std::min(2 * yy + dy, h - 1), sx = std::min(2 * xx + dx, w - 1);
                        su += cb[size_t(sy) * w + sx];
                        sv += cr[size_t(sy) * w + sx];
                        ++n;
                    }
                u[size_t(yy) * cw + xx] = uint8_t((su + n / 2) / n);
                v[size_t(yy) * cw + xx] = uint8_t((sv + n / 2) / n);
            }
        fputs("FRAME\n", out);
        fwrite(y.data(), 1, y.size(), out);
        fwrite(u.data(), 1, u.size(), out);
        fwrite(v.data(), 1, v.size(), out);
    }
    return fclose(out) != 0;
}

static double Psnr(double se, double n) { return se <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se); }

static int ComparePsnr(char **argv)
{
    Y4mReader a, b;
    std::string e;
    if (!a.Open(argv[2], &e) || !b.Open(argv[3], &e)) {
        fprintf(stderr, "measure-helper: %s\n", e.c_str());
        return 1;
    }
    Picture pa, pb;
    double se[3] = {}, n[3] = {};
    while (a.ReadFrame(pa, &e) == 1 && b.ReadFrame(pb, &e) == 1) {
        const std::vector<uint8_t> *A[3] = {&pa.Y, &pa.U, &pa.V}, *B[3] = {&pb.Y, &pb.U, &pb.V};
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < A[p]->size() && i < B[p]->size(); ++i) {
                const double d = double((*A[p])[i]) - (*B[p])[i];
                se[p] += d * d;
                n[p] += 1;
            }
    }
    printf("%.3f %.3f %.3f\n", Psnr(se[0], n[0]), Psnr(se[1], n[1]), Psnr(se[2], n[2]));
    return 0;
}

static int ComparePgm(int argc, char **argv)
{
    Y4mReader a;
    std::string e;
    if (!a.Open(argv[2], &e)) {
        fprintf(stderr, "measure-helper: %s\n", e.c_str());
        return 1;
    }
    Picture pa;
    double se = 0, n = 0;
    for (int i = 3; i < argc && a.ReadFrame(pa, &e) == 1; ++i) {
        uint32_t w, h;
        std::vector<uint8_t> g;
        if (!ReadPnm(argv[i], 1, &w, &h, &g) || w != pa.Width || h != pa.Height) {
            fprintf(stderr, "measure-helper: bad frame %s\n", argv[i]);
            return 1;
        }
        for (size_t p = 0; p < g.size(); ++p) {
            const double d = double(g[p]) - pa.Y[p];
            se += d * d;
            n += 1;
        }
    }
    printf("%.3f\n", Psnr(se, n));
    return 0;
}

static uint32_t Le32(const std::string &s, size_t at)
{
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

static int AudioSnr(char **argv)
{
    const std::string m = ReadAll(argv[2]);
    WavAudio wav;
    std::string e;
    if (m.size() < 44 || !ReadWav(argv[3], &wav, &e) || Le32(m, 40) == 0) {
        fprintf(stderr, "measure-helper: bad movie or WAV %s\n", e.c_str());
        return 1;
    }
    const uint32_t frames = Le32(m, 8), tracks = Le32(m, 40);
    const uint32_t format = Le32(m, 44 + 4 * tracks);
    AudioDecoder *d = CreateAudioDecoder(format & 0xFFFF, format & TrackFormatStereo ? 2 : 1,
                                         (format & TrackFormatMode1) && !(format & TrackFormatMode0) ? 1 : 0);
    std::vector<int16_t> pcm;
    const size_t index = 44 + 12 * size_t(tracks);
    for (uint32_t f = 0; f < frames; ++f) {
        const size_t at = Le32(m, index + 4 * f) & ~1u;
        const uint32_t size = Le32(m, at);
        if (!size)
            continue;
        const uint32_t want = Le32(m, at + 4);
        const uint8_t *p = reinterpret_cast<const uint8_t *>(m.data()) + at + 8;
        const uint8_t *end = reinterpret_cast<const uint8_t *>(m.data()) + at + 4 + size;
        for (uint32_t got = 0; got < want;) {
            const int16_t *s;
            uint32_t bytes;
            DecodeAudioBlock(d, p, end, &s, &bytes, &p);
            const uint32_t take = std::min(bytes, want - got);
            pcm.insert(pcm.end(), s, s + take / 2);
            got += take;
        }
    }
    double sig = 0, noise = 0;
    for (size_t i = 0; i < pcm.size() && i < wav.Samples.size(); ++i) {
        sig += double(wav.Samples[i]) * wav.Samples[i];
        noise += double(pcm[i] - wav.Samples[i]) * (pcm[i] - wav.Samples[i]);
    }
    printf("%.2f\n", noise > 0 ? 10 * std::log10(sig / noise) : 99.0);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 7 && !strcmp(argv[1], "clip"))
        return MakeClip(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), argv[6]);
    if (argc >= 6 && !strcmp(argv[1], "y4m"))
        return MakeY4m(argc, argv);
    if (argc == 4 && !strcmp(argv[1], "psnr"))
        return ComparePsnr(argv);
    if (argc >= 4 && !strcmp(argv[1], "psnr-pgm"))
        return ComparePgm(argc, argv);
    if (argc == 4 && !strcmp(argv[1], "audio-snr"))
        return AudioSnr(argv);
    fprintf(stderr, "usage: measure-helper clip|y4m|psnr|psnr-pgm|audio-snr ...\n");
    return 2;
}
// END HELPER
