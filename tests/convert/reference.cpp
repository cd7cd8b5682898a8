/* Reference formulas and the per-pixel copy model; see reference.h. */
#include "tests/convert/reference.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "base/cpu.h"

namespace ref {

// Computes the expected bytes of a frame copy one pixel at a time, for comparison with the real
// converter. The small integer formulas feed RgbPixel, which turns one sample into the bytes of a
// surface type, and ModelCopyRect applies it over a clipped rectangle, choosing table or packed
// rounding by pixel position. Frame supplies random planes behind a Movie, and SetMode must have
// set that movie's size and Flags before the model runs, because the model scales coordinates from
// them.
int LumaExpanded(int y) {
    return (std::clamp(y - 16, 0, 219) * 38154) >> 15;
}
// Unlike LumaExpanded this has no upper limit: y = 235 gives 254 in both, but y = 255 gives 278
// here. The excess matters when negative chroma is added, so callers clamp only the sum.
int PackedLuma(int y) {
    return (std::max(y - 16, 0) * 4 * 19077) >> 16;
}
// The division must not become a shift: u = 127 gives -66101 / 32768 = -2, while a right shift
// would round down to -3.
int BlueOfU(int u) {
    return 66101 * (u - 128) / 32768;
}
int GreenOfU(int u) {
    return -12837 * (u - 128) / 32768;
}
// Each green part is truncated before the two are added: u = 130 with v = 129 gives 0 + 0, where
// dividing the combined sum would give -1.
int GreenOfV(int v) {
    return -26639 * (v - 128) / 32768;
}
int RedOfV(int v) {
    return 52299 * (v - 128) / 32768;
}
// Grey reaches full white, 255 at y = 235, where LumaExpanded stops at 254; in between it
// truncates, so y = 100 gives 84 * 255 / 219 = 97.
int GreyValue(int y) {
    return y <= 16 ? 0 : y >= 235 ? 255 : (y - 16) * 255 / 219;
}
int Clamp255(int v) {
    return std::clamp(v, 0, 255);
}

// Each field is {width, lowest bit}. The grey multiplier repeats one 4 or 5 bit value at the top
// of all three fields, so a 6 bit field keeps its low bits zero.
Layout16 LayoutOf(int type) {
    switch (type) {
    case 7:
        return {{4, 0}, {4, 4}, {4, 8}, 4769, 15, 0x0111};
    case 8:
    case 9:
        return {{5, 0}, {5, 5}, {5, 10}, 9538, 31, 0x0421};
    case 10:
        return {{5, 0}, {6, 5}, {5, 11}, 9538, 31, 0x0841};
    case 11:
        return {{6, 0}, {5, 6}, {5, 11}, 9538, 31, 0x0842};
    default:
        return {{6, 0}, {6, 6}, {4, 12}, 4769, 15, 0x1104};
    }
}

uint32_t Pack16(int type, int r, int g, int b) {
    Layout16 l = LayoutOf(type);
    auto f = [](int v, Field fl) { return uint32_t(v >> (8 - fl.width)) << fl.pos; };
    return f(b, l.blue) | f(g, l.green) | f(r, l.red);
}

int BytesPerPixel(int type) {
    if (type <= 2) return 3;
    if (type <= 6) return 4;
    if (type <= 14) return 2;
    return 1;
}

std::vector<uint8_t> RgbPixel(int type, bool hasAlpha, const Sample &s, bool grey, bool packed,
                              bool swapRedBlue) {
    int r, g, b;
    uint32_t pixel16 = 0;
    const bool sixteen = type >= 7;
    if (grey) {
        if (sixteen && packed) {
            Layout16 l = LayoutOf(type);
            // Packed grey is scaled straight to field precision. For type 10, y = 235 gives 31 and
            // 31 * 0x0841 = 0xFFDF, where Pack16 of white gives 0xFFFF. The limit is needed above
            // 235: y = 255 would give 34 and spill into the next field.
            int v = std::min((std::max(s.y - 16, 0) * l.greyScale) >> 16, l.greyMax);
            pixel16 = uint32_t(v * l.greyMultiplier) & 0xffff;
        }
        r = g = b = packed ? Clamp255(PackedLuma(s.y)) : GreyValue(s.y);
    } else {
        int l = packed ? PackedLuma(s.y) : LumaExpanded(s.y);
        r = Clamp255(l + RedOfV(s.planeB));
        g = Clamp255(l + GreenOfU(s.planeA) + GreenOfV(s.planeB));
        b = Clamp255(l + BlueOfU(s.planeA));
        // Exchanging the finished channels leaves green as it was; exchanging the chroma planes
        // instead would change green too.
        if (swapRedBlue) std::swap(r, b);
    }
    const bool alpha = hasAlpha && type >= 5 && type <= 8;
    const int a = alpha ? s.alpha : 0;
    switch (type) {
    case 1:
        return {uint8_t(b), uint8_t(g), uint8_t(r)};
    case 2:
        return {uint8_t(r), uint8_t(g), uint8_t(b)};
    case 3:
        return {uint8_t(b), uint8_t(g), uint8_t(r), 0};
    case 4:
        return {uint8_t(r), uint8_t(g), uint8_t(b), 0};
    case 5:
        return {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)};
    case 6:
        return {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    default:
        break;
    }
    uint32_t p = (grey && packed) ? pixel16 : Pack16(type, r, g, b);
    if (alpha && type == 7) p |= uint32_t(a & 0xf0) << 8;
    // One alpha bit survives, so 128 and above set bit 15 and 127 and below clear it.
    if (alpha && type == 8) p = (p & 0x7fff) | (uint32_t(a >> 7) << 15);
    return {uint8_t(p), uint8_t(p >> 8)};
}

Frame::Frame(uint32_t width, uint32_t height, bool withAlpha, uint32_t seed)
    : fileWidth(width), fileHeight(height) {
    // Chroma sizes round up to 8 so that luma divides into whole 16x16 blocks: 20x10 gets a 32x16
    // luma plane and 2 blocks.
    uint32_t cw = ((width + 1) / 2 + 7) & ~7u, ch = ((height + 1) / 2 + 7) & ~7u;
    lumaPitch = 2 * cw;
    lumaRows = 2 * ch;
    std::mt19937 rng(seed);
    planes.resize(lumaPitch * lumaRows * 3 / 2);
    for (auto &b : planes) b = uint8_t(rng());
    if (withAlpha) {
        alpha.resize(lumaPitch * lumaRows);
        for (auto &b : alpha) b = uint8_t(rng());
    }
    uint32_t blocks = (lumaPitch / 16) * (lumaRows / 16);
    blockMap.assign(blocks + 16, 0);
    movie = std::make_unique<Movie>();
    Movie &m = *movie;
    m.FileWidth = width;
    m.FileHeight = height;
    m.LumaPitch = lumaPitch;
    m.LumaRows = lumaRows;
    m.ChromaWidth = cw;
    m.ChromaHeight = ch;
    // Both buffers share one set of planes, so CurrentBuffer has no effect on the pixels. The
    // movie only borrows these pointers; resizing the vectors would leave them dangling.
    m.FrameBuffers[0] = m.FrameBuffers[1] = planes.data();
    if (withAlpha) m.AlphaBuffers[0] = m.AlphaBuffers[1] = alpha.data();
    m.BlockMap = blockMap.data();
    m.BlockColumns = lumaPitch / 16;
    m.BlockCount = blocks;
    m.DirtyRectCount = -1;
    SetMode(0);
}

void Frame::SetMode(uint32_t mode, uint32_t extraFlags) {
    Movie &m = *movie;
    m.Flags = (mode << 28) | extraFlags;
    const bool wide = mode == 3 || mode == 4 || mode == 5;
    const bool tall = mode == 1 || mode == 2 || mode == 4 || mode == 5;
    m.Width = fileWidth * (wide ? 2 : 1);
    m.Height = fileHeight * (tall ? 2 : 1);
}

Destination MakeDestination(int32_t pitch, uint32_t rows, uint32_t offset) {
    Destination d;
    size_t size = size_t(pitch < 0 ? -pitch : pitch) * rows;
    d.bytes.resize(size + 8);
    size_t shift = (4 - reinterpret_cast<uintptr_t>(d.bytes.data()) % 4) % 4;
    d.offset = uint32_t(shift + offset);
    // The pattern depends only on the index, so buffers of equal size start out identical and
    // bytes that neither copy writes still compare equal.
    for (size_t i = 0; i < d.bytes.size(); ++i) d.bytes[i] = uint8_t(0xA5 ^ (i * 7));
    d.pitch = pitch;
    d.rows = rows;
    return d;
}

void ModelCopyRect(Frame &f, const CopyRequest &q, Destination &d) {
    Movie &m = *f.movie;
    const uint32_t flags =
        q.flags | q.type | (m.Flags & (RevisionPreH | Grayscale | ScaleModeMask));
    const uint32_t mode = (flags >> 28) & 7;
    const bool grey = flags & Grayscale, packed = !(flags & NoMmx), preH = flags & RevisionPreH;
    const int type = int(q.type);
    // Movie coordinates become file coordinates, in 64 bits so the product cannot overflow. In a
    // doubled movie 140 wide, x = 20 becomes 10.
    uint32_t x = uint32_t(uint64_t(q.x) * f.fileWidth / m.Width);
    uint32_t w = uint32_t(uint64_t(q.w) * f.fileWidth / m.Width);
    uint32_t y = uint32_t(uint64_t(q.y) * f.fileHeight / m.Height);
    uint32_t h = uint32_t(uint64_t(q.h) * f.fileHeight / m.Height);
    x = std::min(x, f.fileWidth), y = std::min(y, f.fileHeight);
    w = std::min(w, f.fileWidth - x), h = std::min(h, f.fileHeight - y);
    if (!w || !h) return;

    uint8_t *base = d.Base();
    uint32_t dstX = q.destinationX, dstY = q.destinationY;
    const bool yuv = type == 13 || type == 14;
    if (yuv) {
        // Moving the base back 2 bytes and the column on by 1 keeps the same address, but makes
        // the parity of dstX tell whether a 4-byte pair is aligned.
        if ((reinterpret_cast<uintptr_t>(base) & 3) == 2) base -= 2, dstX += 1;
        if (dstX & 1) {
            // An odd destination moves right by one; the source moves only if it is odd too. With
            // dstX = 3, x = 5, w = 8 the result is 4, 6 and, after rounding to pairs, 6.
            dstX += 1, x += x & 1, w -= 1;
        } else if (x & 1) {
            x += 1, w -= 1;
        }
        w &= ~1u;
        if (!w) return;
    }
    const int bpp = BytesPerPixel(type);
    uint32_t alignedX = dstX;
    const uintptr_t mis = reinterpret_cast<uintptr_t>(base) & 3;
    if (bpp == 2 && mis == 2) alignedX += 1;
    // A 3-byte pixel moves the address by -1 modulo 4. With a base at 1 and dstX = 0, alignedX is
    // 3 and lead is 1, and pixel 1 does start at offset 4.
    if (bpp == 3 && mis) alignedX += uint32_t(4 - mis);

    const bool wide = mode == 3 || mode == 4 || mode == 5;
    const uint32_t colFactor = wide ? 2 : 1;
    const uint32_t yEff = mode == 6 ? y / 2 : y, hEff = mode == 6 ? h / 2 : h;
    const uint32_t granularity = packed ? (yuv ? (grey ? 2 : 3) : (grey ? 3 : 2)) : 2;
    const uint32_t lead = std::min((0u - alignedX) & 3u, w);
    // The main run is a multiple of 4 pixels, or 8 at granularity 3: w = 22 with lead 1 gives 5
    // groups, cut to 4, so pixels 1 to 16 are packed and the rest use the table.
    const uint32_t groups = ((w - lead) / 4) & ~((1u << (granularity - 2)) - 1);
    const uint32_t mainBegin = lead, mainEnd = lead + 4 * groups;
    const bool hasAlpha = !f.alpha.empty();
    const uint32_t cp = f.lumaPitch / 2;
    const uint8_t *first = f.planes.data() + f.lumaPitch * f.lumaRows;
    const uint8_t *second = first + cp * (f.lumaRows / 2);
    const uint8_t *planeA = preH ? first : second, *planeB = preH ? second : first;

    for (uint32_t k = 0; k < hEff; ++k) {
        const uint32_t row = mode == 6 ? 2 * (yEff + k) : yEff + k;
        // Mode 6 reads even luma rows 0, 2, 4, 6 with chroma rows 0, 0, 2, 2.
        const uint32_t chromaRow = mode == 6 ? 2 * ((yEff + k) / 2) : (yEff + k) / 2;
        const bool oddFirst = (yEff & 1) != 0;
        // Rows go in pairs that share chroma; a row without a partner uses the table formulas.
        // Starting at row 1 with 4 rows, both the first and the last are such rows.
        const bool edgeRow =
            (oddFirst && k == 0) || (k == hEff - 1 && ((hEff - (oddFirst ? 1 : 0)) & 1));
        std::vector<uint32_t> destRows;
        // Modes 1 and 4 write each row twice; modes 2, 5 and 6 leave every second row with its old
        // bytes.
        if (mode == 1 || mode == 4)
            destRows = {dstY + 2 * k, dstY + 2 * k + 1};
        else if (mode == 2 || mode == 5 || mode == 6)
            destRows = {dstY + 2 * k};
        else
            destRows = {dstY + k};
        auto put = [&](uint32_t column, const uint8_t *bytes, int count) {
            for (uint32_t dr : destRows)
                std::memcpy(base + ptrdiff_t(dr) * d.pitch + ptrdiff_t(column) * 2, bytes,
                            size_t(count));
        };
        if (yuv) {
            const bool uyvy = type == 14;
            auto pair = [&](uint32_t column, int y0, int u, int y1, int v) {
                uint8_t b[4];
                if (uyvy)
                    b[0] = uint8_t(u), b[1] = uint8_t(y0), b[2] = uint8_t(v), b[3] = uint8_t(y1);
                else
                    b[0] = uint8_t(y0), b[1] = uint8_t(u), b[2] = uint8_t(y1), b[3] = uint8_t(v);
                put(column, b, 4);
            };
            const uint8_t *luma = f.planes.data() + row * f.lumaPitch;
            if (wide) {
                for (uint32_t i = 0; i < w; ++i) {
                    uint32_t sx = x + i, c = chromaRow * cp + sx / 2;
                    pair(dstX + 2 * i, luma[sx], grey ? 0x80 : planeA[c], luma[sx],
                         grey ? 0x80 : planeB[c]);
                }
            } else {
                for (uint32_t p = 0; p < w / 2; ++p) {
                    uint32_t sx = x + 2 * p, c = chromaRow * cp + sx / 2;
                    pair(dstX + 2 * p, luma[sx], grey ? 0x80 : planeA[c], luma[sx + 1],
                         grey ? 0x80 : planeB[c]);
                }
            }
            continue;
        }
        for (uint32_t i = 0; i < w; ++i) {
            const uint32_t sx = x + i, c = chromaRow * cp + sx / 2;
            /* RGB: normal plane roles; RevisionPreH shows as red and blue exchanged. */
            Sample s{f.planes[row * f.lumaPitch + sx], second[c], first[c],
                     hasAlpha ? f.alpha[row * f.lumaPitch + sx] : 0};
            const bool inMain = !edgeRow && i >= mainBegin && i < mainEnd;
            std::vector<uint8_t> px = RgbPixel(type, hasAlpha, s, grey, packed && inMain, preH);
            for (uint32_t dr : destRows)
                for (uint32_t k2 = 0; k2 < colFactor; ++k2)
                    std::memcpy(base + ptrdiff_t(dr) * d.pitch +
                                    ptrdiff_t(dstX + i * colFactor + k2) * bpp,
                                px.data(), px.size());
        }
    }
}

std::string
ForEachPackedLevel(const std::function<void(const char *level, uint32_t cpuMask)> &body) {
    const uint32_t probed = velk::CpuProbedFeatures();
    std::string names;
    for (auto [feature, name] :
         {std::pair{velk::CpuAvx2, "avx2"}, std::pair{velk::CpuSse2, "sse2"}}) {
        if (!(probed & feature)) continue;
        names += std::string(names.empty() ? "" : " ") + name;
        // The mask keeps the feature's own bit and all lower ones, so a feature of value 4 gives
        // mask 7; this needs each feature to be a single bit.
        body(name, probed & (2 * feature - 1));
    }
    return names;
}

} // namespace ref
