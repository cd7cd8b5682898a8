/* Frame conversion: copies the last decoded frame of a Movie into a caller's
 * pixel buffer in one of fifteen layouts (with the movie's doubling or
 * interlacing mode and grey-scale option, only the changed 16x16 blocks where
 * it can), and turns the changed blocks into at most eight rectangles.
 * Conversion state is process-wide: one copy at a time, on one thread. */
#ifndef VELK_CONVERT_H
#define VELK_CONVERT_H

#include <stdint.h>

#include "velk/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SurfaceType: output pixel layout, bits 0-3 of CopyFlags. 16-bit pixels are
 * little-endian words, fields named from the most significant bit. */
enum {
    SurfaceBgr24 = 1,    /* bytes blue, green, red */
    SurfaceRgb24 = 2,    /* bytes red, green, blue */
    SurfaceBgrx32 = 3,   /* bytes blue, green, red, 0 */
    SurfaceRgbx32 = 4,   /* bytes red, green, blue, 0 */
    SurfaceBgra32 = 5,   /* bytes blue, green, red, alpha (0 without alpha plane) */
    SurfaceRgba32 = 6,   /* bytes red, green, blue, alpha (0 without alpha plane) */
    SurfaceArgb4444 = 7, /* A4 R4 G4 B4 */
    SurfaceArgb1555 = 8, /* A1 R5 G5 B5 */
    SurfaceXrgb1555 = 9, /* x1 R5 G5 B5, top bit 0 */
    SurfaceRgb565 = 10,  /* R5 G6 B5 */
    SurfaceRgb556 = 11,  /* R5 (mask 0xf800) G5 (0x07c0) B6 (0x003f) */
    SurfaceRgb466 = 12,  /* R4 (mask 0xf000) G6 (0x0fc0) B6 (0x003f) */
    SurfaceYuy2 = 13,    /* per pixel pair: Y0, U, Y1, V */
    SurfaceUyvy = 14,    /* per pixel pair: U, Y0, V, Y1 */
    SurfaceYv12 = 15     /* planar: luma (pitch x height), then V, then U at half pitch and rows */
};

/* CopyFlags. RevisionPreH, Grayscale, NoMmx and NeverSkip share the values
 * of the OpenFlags bits of the same names; ScaleMode is ScaleModeMask. */
#define SurfaceTypeMask 0xFu /* the SurfaceType of the copy */
#define CopyAll 0x80000000u  /* copy the whole frame, not only its changed blocks */

/* Display flag word bits read by ComputeDirtyRects. */
#define DisplayShownWithoutBlits 0x4000000u /* primary surface, overlay: no rectangles */
#define DisplayStretched 0x8000000u         /* stretched when shown: one rectangle */

/* Converts the rectangle (sourceX, sourceY, width, height), in the movie's
 * Width x Height coordinates, of the frame decoded last into destination at
 * (destinationX, destinationY). A negative pitch is a bottom-up buffer of
 * destinationHeight rows. Returns 1 when the frame was late (the copy was
 * skipped, or made anyway because of NeverSkip), else 0. */
uint32_t CopyToBuffer(Movie *movie, uint8_t *destination, int32_t pitch, uint32_t destinationHeight,
                      uint32_t destinationX, uint32_t destinationY, uint32_t sourceX,
                      uint32_t sourceY, uint32_t width, uint32_t height, uint32_t flags);

/* Fills movie->DirtyRects with at most eight rectangles (movie Width x Height
 * coordinates) covering every changed block of the current frame; returns
 * their count. Computed once per decoded frame. */
uint32_t ComputeDirtyRects(uint32_t displayFlags, Movie *movie);

#ifdef __cplusplus
}
#endif

#endif
