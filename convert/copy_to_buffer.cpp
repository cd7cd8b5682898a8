/* CopyToBuffer: scales and clamps the rectangle to the decoded frame, asks
 * whether a late copy is skipped, tops up the read-ahead ring, then converts
 * the whole rectangle or only the changed blocks in the requested layout. */
#include <cstring>
#include <thread>

#include "base/cpu.h"
#include "convert/colour_tables.h"
#include "convert/conversion.h"
#include "engine/worker.h"
#include "velk/convert.h"
#include "velk/playback.h"

namespace velk {
namespace {

// Turns a request in movie coordinates into a clamped rectangle of the decoded frame and hands it
// to one of three drivers. CopyFrame checks its input, merges the movie's flags, marks the input
// driver busy and builds the colour tables before it asks whether the copy is late. Only then does
// it service the read-ahead ring and pick the planar, changed-blocks or whole-rectangle driver.
// TableFor supplies the converter table for the last two, using the variant without alpha when the
// frame has no alpha plane.
ConverterTable *TableFor(uint32_t type, bool alpha) {
    switch (type) {
    case SurfaceBgr24:
        return &Bgr24Table;
    case SurfaceRgb24:
        return &Rgb24Table;
    case SurfaceBgrx32:
        return &Bgrx32Table;
    case SurfaceRgbx32:
        return &Rgbx32Table;
    case SurfaceBgra32:
        return alpha ? &Bgra32Table : &Bgrx32Table;
    case SurfaceRgba32:
        return alpha ? &Rgba32Table : &Rgbx32Table;
    case SurfaceArgb4444:
        return alpha ? &Argb4444Table : &Packed16Table;
    case SurfaceArgb1555:
        return alpha ? &Argb1555Table : &Packed16Table;
    case SurfaceXrgb1555:
    case SurfaceRgb565:
    case SurfaceRgb556:
    case SurfaceRgb466:
        return &Packed16Table;
    case SurfaceYuy2:
        return &Yuy2Table;
    case SurfaceUyvy:
        return &UyvyTable;
    default:
        return nullptr;
    }
}

uint32_t Scale(uint32_t v, uint32_t numerator, uint32_t denominator) {
    // The product is formed in 64 bits so that it cannot overflow; the quotient rounds down.
    return uint32_t(uint64_t(v) * numerator / denominator);
}

/* Gives the input driver one idle read when its ring is below 75% full. */
void ServiceReadAhead(Movie *movie) {
    IODriver &io = movie->Input;
    /* Reading, Used and Available change on the read worker. */
    if (movie->PreloadedData || __atomic_load_n(&io.Reading, __ATOMIC_RELAXED) || !io.Idle) return;
    uint32_t used = __atomic_load_n(&io.Used, __ATOMIC_RELAXED);
    uint32_t available = __atomic_load_n(&io.Available, __ATOMIC_RELAXED);
    // Adding 1 to both keeps the divisor from being zero. Used 49 of 99 available gives 50, so a
    // read is tried; 74 of 99 gives 75 and returns.
    uint64_t fill = (uint64_t(used) + 1) * 100 / (uint64_t(available) + 1);
    if (fill >= 75) return;
    // The idle read runs only under the job lock, and a failed attempt does not wait for it. The
    // thread then gives up its time slice, unless the movie runs without threads.
    if (TryLockJob(&io.ReadJob)) {
        io.Idle(&io);
        UnlockJob(&io.ReadJob);
    } else if (!(movie->Flags & NoThreads)) {
        std::this_thread::yield();
    }
}

/* Clears the driver's busy mark on every return; the read worker reads it. */
struct BusyMark {
    IODriver &io;
    explicit BusyMark(IODriver &d) : io(d) { __atomic_store_n(&io.Busy, 1, __ATOMIC_RELAXED); }
    ~BusyMark() { __atomic_store_n(&io.Busy, 0, __ATOMIC_RELAXED); }
};

} // namespace

// Returns 1 when the copy was skipped or is late, though a late one is still converted. Otherwise
// it returns 0, also for input it rejects.
uint32_t CopyFrame(Movie *movie, uint8_t *destination, int32_t pitch, uint32_t destinationHeight,
                   uint32_t destinationX, uint32_t destinationY, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, uint32_t flags, uint32_t cpuMask) {
    // Width and Height are divisors in the scaling below, so zero must be turned away here.
    if (!movie || !destination || !movie->Width || !movie->Height) return 0;
    const uint32_t fileW = movie->FileWidth, fileH = movie->FileHeight;
    x = Scale(x, fileW, movie->Width);
    width = Scale(width, fileW, movie->Width);
    y = Scale(y, fileH, movie->Height);
    height = Scale(height, fileH, movie->Height);
    // The origin is clamped before the size, so the subtractions below cannot wrap. An origin at
    // or past the edge leaves a size of 0, which ends the copy.
    if (x > fileW) x = fileW;
    if (y > fileH) y = fileH;
    if (width > fileW - x) width = fileW - x;
    if (height > fileH - y) height = fileH - y;
    if (width == 0 || height == 0) return 0;

    // Flags set on the movie add to those of the call; a call cannot switch them off.
    flags |= movie->Flags & (RevisionPreH | Grayscale | ScaleModeMask);
    const uint32_t type = flags & SurfaceTypeMask;
    BusyMark busy(movie->Input);
    BuildColourTables(int32_t(type));

    ptrdiff_t linePitch = pitch;
    if (pitch < 0) {
        destination -= (ptrdiff_t(destinationHeight) - ptrdiff_t(destinationY) - 1) * linePitch;
        destinationY = 0;
    }

    uint32_t result = 0;
    // Lateness is judged only while a track is playing at a known frame rate. A skipped copy
    // returns before the read-ahead service and leaves LastCopyFlags as it was.
    if (movie->PlayingTrackCount && movie->FrameRateNumerator && !movie->Paused) {
        uint32_t decision = ShouldSkipCopy(movie, flags);
        if (decision == CopySkip) return 1;
        if (decision == CopyLate) result = 1;
    }
    ServiceReadAhead(movie);
    movie->LastCopyFlags = flags;

    if (type < SurfaceBgr24 || type > SurfaceYv12) return 0;
    const uint32_t current = movie->CurrentBuffer & 1;
    FrameSource source{movie->FrameBuffers[current], movie->AlphaBuffers[current], movie->LumaPitch,
                       movie->LumaRows};
    if (!source.Planes) return result;

    if (type == SurfaceYv12) {
        /* A planar buffer has no bottom-up form: its chroma planes follow the
         * luma plane in memory. */
        if (pitch > 0)
            CopyPlanar(source, x, y, width, height, destination, linePitch, destinationHeight,
                       destinationX, destinationY, flags);
        return result;
    }

    ConverterTable *table = TableFor(type, source.Alpha != nullptr);
    const uint8_t *map = movie->BlockMap;
    // A zero byte in the map marks an unchanged block. If there is none, the whole-rectangle
    // driver does the work; CopyAll or a missing map leads there too.
    const bool someUnchanged =
        !(flags & CopyAll) && map && std::memchr(map, 0, movie->BlockCount) != nullptr;
    if (someUnchanged) {
        CopyChangedBlocks(source, map, movie->BlockColumns, x, y, width, height, destination,
                          linePitch, destinationX, destinationY, flags, cpuMask, table);
    } else {
        // In these layouts two neighbouring pixels share their chroma in one 4-byte unit, so the
        // run must start on an even column on both sides and have an even width. Destination
        // column 3, source column 5 and width 10 become 4, 6 and 8. A width trimmed to 0 is caught
        // by CopyRect.
        if (type == SurfaceYuy2 || type == SurfaceUyvy) {
            // Moving the base back 2 bytes and the column on by one addresses the same pixel, but
            // makes the parity of destinationX match the 4-byte units.
            if ((reinterpret_cast<uintptr_t>(destination) & 3) == 2) {
                destination -= 2;
                destinationX += 1;
            }
            if (destinationX & 1) {
                destinationX += 1;
                x += x & 1;
                width -= 1;
            } else if (x & 1) {
                x += 1;
                width -= 1;
            }
            width &= ~1u;
        }
        CopyRect(source, x, y, width, height, destination, linePitch, destinationX, destinationY,
                 flags, cpuMask, table);
    }
    return result;
}

} // namespace velk

extern "C" uint32_t CopyToBuffer(Movie *movie, uint8_t *destination, int32_t pitch,
                                 uint32_t destinationHeight, uint32_t destinationX,
                                 uint32_t destinationY, uint32_t x, uint32_t y, uint32_t width,
                                 uint32_t height, uint32_t flags) {
    return velk::CopyFrame(movie, destination, pitch, destinationHeight, destinationX, destinationY,
                           x, y, width, height, flags, velk::CpuMaskFor(flags));
}
