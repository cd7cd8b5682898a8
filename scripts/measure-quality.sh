#!/usr/bin/env bash
# Quality measurement: natural clips made from photographs (pan, zoom, fade,
# scrolling text) coded with velkenc at several qualities, against per-frame
# JPEG (cjpeg, 4:2:0) at the same bits per pixel and VP8 (vpxenc, good
# quality, one thread) at the same bit rate; then audio SNR on a music-like
# sox signal at the default audio quality. Measurement only: the reference
# tools are never linked into the product.
#
#   [CLIPS="pan zoom fade text"] scripts/measure-quality.sh [BUILD_DIR] [WORK_DIR]
#
# Needs: imagemagick libjpeg-turbo-progs vpx-tools sox mate-backgrounds
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d /tmp/velk-measure.XXXXXX)}
mkdir -p "$work"
W=640 H=360 FPS=30 N=60
convert=/usr/bin/convert
photos=/usr/share/backgrounds/mate/nature
for t in "$convert" cjpeg djpeg vpxenc vpxdec sox; do
  command -v "$t" >/dev/null || { echo "measure: $t is missing (apt-get install imagemagick libjpeg-turbo-progs vpx-tools sox)" >&2; exit 1; }
done
[ -d "$photos" ] || { echo "measure: $photos is missing (apt-get install mate-backgrounds)" >&2; exit 1; }
[ -x "$build/bin/velkenc" ] || { echo "measure: $build/bin/velkenc is not built" >&2; exit 1; }

# The helper (Y4M from PPM with the JPEG colour transform, PSNR, audio SNR).
helper="$work/measure-helper"
sed -n '/^\/\/ BEGIN HELPER$/,/^\/\/ END HELPER$/p' "$0" > "$work/helper.cpp"
libs=$(find "$build" -name 'libvelk_*.a' | tr '\n' ' ')
c++ -O2 -std=c++20 -I. -Iinclude -I"$build/include" "$work/helper.cpp" \
    -Wl,--start-group $libs -Wl,--end-group -lpthread -o "$helper"

frames() { # clip -> PPM frames in $work/$1/
  local clip=$1 dir="$work/$1"; mkdir -p "$dir"
  case $clip in
    pan) # 10/3 by 5/3 pixels a frame: motion that whole-pixel offsets only approximate
         "$convert" "$photos/Garden.jpg" -resize 1920x "$dir/base.ppm"
         for f in $(seq 0 $((N-1))); do
           "$convert" "$dir/base.ppm" -crop $((W*3/2))x$((H*3/2))+$((5*f))+$((5*f/2+60)) +repage \
             -resize ${W}x${H}! "$dir/$(printf %03d $f).ppm"; done ;;
    zoom) "$convert" "$photos/Storm.jpg" -resize 1280x "$dir/base.ppm"
         for f in $(seq 0 $((N-1))); do
           local cw=$((1280 - f*5)) ch=$(((1280 - f*5)*9/16))
           "$convert" "$dir/base.ppm" -gravity center -crop ${cw}x${ch}+0+0 +repage -resize ${W}x${H}! "$dir/$(printf %03d $f).ppm"; done ;;
    fade) "$convert" "$photos/Dune.jpg" -resize ${W}x${H}^ -gravity center -extent ${W}x${H} "$dir/base.ppm"
         for f in $(seq 0 $((N-1))); do
           "$convert" "$dir/base.ppm" -fill black -colorize $((f*100/N))% "$dir/$(printf %03d $f).ppm"; done ;;
    text) local text; text=$(for i in $(seq 1 40); do printf 'Line %d: the quick brown fox jumps over the lazy dog, 0123456789.\n' $i; done)
         "$convert" -size ${W}x1200 xc:white -fill black -pointsize 18 -annotate +8+24 "$text" -depth 8 "$dir/base.ppm"
         for f in $(seq 0 $((N-1))); do
           "$convert" "$dir/base.ppm" -crop ${W}x${H}+0+$((3*f)) +repage -background white -extent ${W}x${H} "$dir/$(printf %03d $f).ppm"; done ;;
  esac
  "$helper" y4m $W $H $FPS "$work/$clip.y4m" "$dir"/[0-9]*.ppm
}

json() { grep -o "\"$2\": [0-9.]*" "$1" | head -1 | awk '{print $2}'; }

results="$work/results.txt"
: > "$results"
printf '%-5s %4s | %8s %7s | %7s %6s | %7s %7s\n' clip q bpp velk_dB jpeg_dB delta vp8_bpp vp8_dB | tee -a "$results"
pixels=$((W*H*N))
for clip in ${CLIPS:-pan zoom fade text}; do
  frames $clip
  # JPEG curve: bpp and luma PSNR per quality.
  : > "$work/$clip.jpeg"
  for q in 1 2 3 5 10 20 30 40 50 60 70 80 90 95; do
    bytes=0; pgms=()
    for p in "$work/$clip"/[0-9]*.ppm; do
      cjpeg -quality $q -sample 2x2 "$p" > "$p.jpg" 2>/dev/null
      bytes=$((bytes + $(stat -c %s "$p.jpg")))
      djpeg -grayscale "$p.jpg" > "$p.pgm"; pgms+=("$p.pgm")
    done
    echo "$(echo "$bytes*8/$pixels" | bc -l) $("$helper" psnr-pgm "$work/$clip.y4m" "${pgms[@]}")" >> "$work/$clip.jpeg"
  done
  for q in 10 25 40 60 75 90; do
    "$build/bin/velkenc" "$work/$clip.y4m" -o "$work/$clip-$q.vlk" --quality $q --json --quiet > "$work/$clip-$q.json"
    bpp=$(json "$work/$clip-$q.json" bits_per_pixel); ydb=$(json "$work/$clip-$q.json" y)
    jdb=$(awk -v b="$bpp" 'function l(x){return log(x)} {B[NR]=$1; P[NR]=$2} END {
      for (i=1;i<NR;i++) if (B[i]<=b && b<=B[i+1]) { t=(l(b)-l(B[i]))/(l(B[i+1])-l(B[i])); printf "%.3f", P[i]+t*(P[i+1]-P[i]); exit }
      printf "nan" }' "$work/$clip.jpeg")
    kbps=$(echo "$bpp*$W*$H*$FPS/1000" | bc -l | awk '{printf "%d", $1+0.5}')
    vpxenc --codec=vp8 --good --cpu-used=0 --threads=1 --end-usage=vbr --target-bitrate=$kbps --passes=2 \
      -o "$work/$clip-$q.ivf" "$work/$clip.y4m" 2>/dev/null
    vpxdec -o "$work/$clip-$q.vp8.y4m" "$work/$clip-$q.ivf" 2>/dev/null
    vbpp=$(echo "$(stat -c %s "$work/$clip-$q.ivf")*8/$pixels" | bc -l)
    vdb=$("$helper" psnr "$work/$clip.y4m" "$work/$clip-$q.vp8.y4m" | awk '{print $1}')
    delta=$(awk -v a="$ydb" -v b="$jdb" 'BEGIN { if (b=="nan") print "nan"; else printf "%+.2f", a-b }')
    printf '%-5s %4s | %8.4f %7.2f | %7s %6s | %7.4f %7.2f\n' $clip $q "$bpp" "$ydb" "$jdb" "$delta" "$vbpp" "$vdb" | tee -a "$results"
  done
done

# Audio: a music-like signal (chords of plucked strings) at 22050 Hz stereo.
sox -n -r 22050 -c 2 -b 16 "$work/music.wav" synth 8 pluck C3 pluck E3 pluck G3 pluck C4 \
    remix 1,2,3 2,3,4 tremolo 3 40 gain -3 2>/dev/null
"$build/bin/velkenc" --test-pattern=160x120,240 --audio "$work/music.wav" -o "$work/music.vlk" --quiet
echo "audio SNR, 22050 Hz stereo music, default quality: $("$helper" audio-snr "$work/music.vlk" "$work/music.wav") dB" | tee -a "$results"
echo "results in $results"
exit 0

// BEGIN HELPER
// The measurement helper: PPM frames to Y4M with the JPEG colour transform,
// PSNR between Y4M files and against PGM luma, and the SNR of a movie's first
// audio track against its source WAV.
//   y4m W H FPS OUT.y4m IN.ppm...   psnr REF.y4m TEST.y4m
//   psnr-pgm REF.y4m F.pgm...       audio-snr MOVIE.vlk SOURCE.wav
#include "audio/audio_decoder.h"
#include "encoder/input/wav_reader.h"
#include "encoder/input/y4m_reader.h"
#include "velk/movie.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velk;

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
    if (argc >= 6 && !strcmp(argv[1], "y4m"))
        return MakeY4m(argc, argv);
    if (argc == 4 && !strcmp(argv[1], "psnr"))
        return ComparePsnr(argv);
    if (argc >= 4 && !strcmp(argv[1], "psnr-pgm"))
        return ComparePgm(argc, argv);
    if (argc == 4 && !strcmp(argv[1], "audio-snr"))
        return AudioSnr(argv);
    fprintf(stderr, "usage: measure-helper y4m|psnr|psnr-pgm|audio-snr ...\n");
    return 2;
}
// END HELPER
