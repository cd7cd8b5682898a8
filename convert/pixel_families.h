/* Pixel-layout families and the two colour arithmetics (table and packed
 * 16-bit lanes), as compile-time policies shared by the routine templates. */
#ifndef VELK_CONVERT_PIXEL_FAMILIES_H
#define VELK_CONVERT_PIXEL_FAMILIES_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "convert/colour_tables.h"

namespace velk {

enum class AlphaKind { None, Byte, Nibble, Bit15 };

/* RGB-like families: bytes per pixel, red stored first (else blue), alpha. */
template <uint32_t BytesPerPixelV, bool RedFirstV, AlphaKind AlphaV>
struct RgbFamily {
    static constexpr uint32_t Bpp = BytesPerPixelV;
    static constexpr bool RedFirst = RedFirstV;
    static constexpr AlphaKind Alpha = AlphaV;
    static constexpr bool HasAlpha = AlphaV != AlphaKind::None;
};

using FamilyBgrx32 = RgbFamily<4, false, AlphaKind::None>;
using FamilyRgbx32 = RgbFamily<4, true, AlphaKind::None>;
using FamilyBgra32 = RgbFamily<4, false, AlphaKind::Byte>;
using FamilyRgba32 = RgbFamily<4, true, AlphaKind::Byte>;
using FamilyBgr24 = RgbFamily<3, false, AlphaKind::None>;
using FamilyRgb24 = RgbFamily<3, true, AlphaKind::None>;
using FamilyPacked16 = RgbFamily<2, false, AlphaKind::None>;
using FamilyArgb4444 = RgbFamily<2, false, AlphaKind::Nibble>;
using FamilyArgb1555 = RgbFamily<2, false, AlphaKind::Bit15>;

template <class F>
inline uint32_t AlphaBits16(uint32_t pixel, uint32_t a) {
    if constexpr (F::Alpha == AlphaKind::Nibble) return pixel | Colour.AlphaNibble[a];
    if constexpr (F::Alpha == AlphaKind::Bit15) return (pixel & 0x7fffu) | ((a & 0x80u) << 8);
    return pixel;
}

inline void Store16(uint8_t *d, uint32_t pixel) {
    uint16_t v = uint16_t(pixel);
    std::memcpy(d, &v, 2);
}

/* Stores one pixel from clamped components (0-255). */
template <class F>
inline void StoreColour(uint8_t *d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if constexpr (F::Bpp == 2) {
        uint32_t p = Colour.BlueField()[b] | Colour.GreenField()[g] | Colour.RedField()[r];
        Store16(d, AlphaBits16<F>(p, a));
    } else {
        d[0] = uint8_t(F::RedFirst ? r : b);
        d[1] = uint8_t(g);
        d[2] = uint8_t(F::RedFirst ? b : r);
        if constexpr (F::Bpp == 4) d[3] = uint8_t(F::Alpha == AlphaKind::Byte ? a : 0);
    }
}

/* Stores one grey pixel: a component value for 24/32-bit families, the
 * packed 16-bit pixel for 16-bit ones. */
template <class F>
inline void StoreGrey(uint8_t *d, uint32_t grey, uint32_t a) {
    if constexpr (F::Bpp == 2) {
        Store16(d, AlphaBits16<F>(grey, a));
    } else {
        d[0] = d[1] = d[2] = uint8_t(grey);
        if constexpr (F::Bpp == 4) d[3] = uint8_t(F::Alpha == AlphaKind::Byte ? a : 0);
    }
}

/* Table arithmetic (the scalar routines). */
struct TableArith {
    static int32_t Luma(uint32_t y) { return Colour.Luma[y]; }
    static uint32_t Clamp(int32_t v) { return uint32_t(Colour.Clamp()[v]); }
    static int32_t BlueA(uint32_t u) { return Colour.CbBlue[u]; }
    static int32_t GreenA(uint32_t u) { return Colour.CbGreen[u]; }
    static int32_t GreenB(uint32_t v) { return Colour.CrGreen[v]; }
    static int32_t RedB(uint32_t v) { return Colour.CrRed[v]; }
    template <class F>
    static uint32_t Grey(uint32_t y) {
        if constexpr (F::Bpp == 2) return Colour.Grey16[y];
        return Colour.Grey32[y] & 0xff;
    }
};

/* Packed 16-bit lane arithmetic, one lane at a time. */
struct LaneArith {
    static int32_t Luma(uint32_t y) { return PackedLuma(y); }
    static uint32_t Clamp(int32_t v) { return uint32_t(PackedClamp(v)); }
    static int32_t BlueA(uint32_t u) { return int16_t(Colour.CbBluePacked[u]); }
    static int32_t GreenA(uint32_t u) { return int16_t(Colour.CbGreenPacked[u]); }
    static int32_t GreenB(uint32_t v) { return int16_t(Colour.CrGreenPacked[v]); }
    static int32_t RedB(uint32_t v) { return int16_t(Colour.CrRedPacked[v]); }
    template <class F>
    static uint32_t Grey(uint32_t y) {
        if constexpr (F::Bpp == 2) return PackedGrey16(y);
        return PackedClamp(PackedLuma(y));
    }
};

/* Converts and stores one colour pixel (twice side by side when Wide). */
template <class F, class A, bool Wide>
inline void ColourPixel(uint8_t *d, uint32_t y, uint32_t u, uint32_t v, uint32_t a) {
    int32_t l = A::Luma(y);
    uint32_t r = A::Clamp(l + A::RedB(v));
    uint32_t g = A::Clamp(l + A::GreenA(u) + A::GreenB(v));
    uint32_t b = A::Clamp(l + A::BlueA(u));
    StoreColour<F>(d, r, g, b, a);
    if constexpr (Wide) StoreColour<F>(d + F::Bpp, r, g, b, a);
}

template <class F, class A, bool Wide>
inline void GreyPixel(uint8_t *d, uint32_t y, uint32_t a) {
    uint32_t grey = A::template Grey<F>(y);
    StoreGrey<F>(d, grey, a);
    if constexpr (Wide) StoreGrey<F>(d + F::Bpp, grey, a);
}

/* YUV pair families: bytes per pair Y0 U Y1 V (Yuy2) or U Y0 V Y1 (Uyvy). */
template <bool UyvyV>
struct YuvFamily {
    static constexpr uint32_t Bpp = 2;
    static constexpr bool Uyvy = UyvyV;
    static constexpr bool HasAlpha = false;
};
using FamilyYuy2 = YuvFamily<false>;
using FamilyUyvy = YuvFamily<true>;

template <class F>
inline void StorePair(uint8_t *d, uint32_t y0, uint32_t u, uint32_t y1, uint32_t v) {
    if constexpr (F::Uyvy) {
        d[0] = uint8_t(u), d[1] = uint8_t(y0), d[2] = uint8_t(v), d[3] = uint8_t(y1);
    } else {
        d[0] = uint8_t(y0), d[1] = uint8_t(u), d[2] = uint8_t(y1), d[3] = uint8_t(v);
    }
}

template <class F>
struct IsYuv : std::false_type {};
template <bool U>
struct IsYuv<YuvFamily<U>> : std::true_type {};

} // namespace velk

#endif
