/* Plays a movie through an input driver of the application's own: here the
 * movie lives in a memory pool (as it would after being unpacked from an
 * archive or fetched over a network), and the engine reads every byte
 * through six callbacks instead of from a file.
 *
 *   custom_input MOVIE
 *
 * Output: one line "FRAME CKSUM BYTES" per frame of the frames converted to
 * RGBA, as decode_to_rgba prints them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame_checksum.h"
#include "velk/velk.h"

/* The pool: one block per movie, handed to the open function as its source. */
typedef struct Pool {
    uint8_t *Data;
    size_t Size;
} Pool;

/* The driver keeps its position in the record's own fields: Handle points at
 * the pool, FilePos is the next byte to read. */
static uint32_t PoolRead(IODriver *io, int64_t position, void *destination, uint32_t size) {
    const Pool *pool = (const Pool *)io->Handle;
    if (io->Lock) io->Lock(io);
    if (position != IOContinue) io->FilePos = (uint32_t)position;
    uint32_t n = 0;
    if (io->FilePos < pool->Size) {
        size_t left = pool->Size - io->FilePos;
        n = size < left ? size : (uint32_t)left;
        memcpy(destination, pool->Data + io->FilePos, n);
    }
    io->FilePos += n;
    io->LogicalPos = io->FilePos;
    io->BytesRead += n;
    if (io->Unlock) io->Unlock(io);
    return n;
}

static uint32_t PoolReadAt(IODriver *io, int64_t position, void *destination, uint32_t size) {
    return PoolRead(io, position, destination, size);
}

static uint32_t PoolReadFrame(IODriver *io, uint32_t frame, int64_t position, void *destination,
                              uint32_t size) {
    (void)frame;
    if (io->ReadError) return 0;
    uint32_t n = PoolRead(io, position, destination, size);
    if (n < size) io->ReadError = 1; /* the engine stops decoding on a short read */
    return n;
}

/* Memory needs no read-ahead ring. */
static uint32_t PoolGetBufferSize(IODriver *io, uint32_t requested) {
    (void)io;
    (void)requested;
    return 0;
}

static void PoolSetBuffer(IODriver *io, void *buffer, uint32_t size, uint32_t streamSize,
                          uint32_t simulatedRate) {
    (void)buffer;
    (void)size;
    (void)simulatedRate;
    io->StreamSize = streamSize;
}

static uint32_t PoolIdle(IODriver *io) {
    (void)io;
    return 0; /* nothing to read ahead */
}

static void PoolClose(IODriver *io) {
    (void)io;
}

static uint32_t OpenPoolInput(IODriver *io, const void *source, uint32_t flags) {
    (void)flags;
    io->ReadAt = PoolReadAt;
    io->ReadFrame = PoolReadFrame;
    io->GetBufferSize = PoolGetBufferSize;
    io->SetBuffer = PoolSetBuffer;
    io->Idle = PoolIdle;
    io->Close = PoolClose;
    io->Handle = (intptr_t)source;
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: custom_input MOVIE\n");
        return 2;
    }
    Pool pool = {NULL, 0};
    FILE *file = fopen(argv[1], "rb");
    if (!file) {
        perror(argv[1]);
        return 1;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        uint8_t *grown = realloc(pool.Data, pool.Size + n);
        if (!grown) {
            fclose(file);
            free(pool.Data);
            return 1;
        }
        memcpy(grown + pool.Size, chunk, n);
        pool.Data = grown;
        pool.Size += n;
    }
    fclose(file);

    /* The open function is a preset for the next open that asks for it. */
    SetInputOpen(OpenPoolInput);
    SetSoundTracks(0, NULL);
    SetFrameRate(0, 1);
    Movie *movie =
        OpenMovie(&pool, UseInputOpen | UseTracks | UseFrameRate | NoThreads | WantAlpha);
    if (!movie) {
        fprintf(stderr, "%s: %s\n", argv[1], LastError());
        free(pool.Data);
        return 1;
    }
    const uint32_t width = movie->Width, height = movie->Height;
    const size_t frameBytes = (size_t)width * height * 4;
    uint8_t *rgba = malloc(frameBytes ? frameBytes : 1);
    int status = rgba ? 0 : 1;
    for (uint32_t frame = 1; status == 0 && frame <= movie->FrameCount; ++frame) {
        if (DecodeFrame(movie)) {
            fprintf(stderr, "%s: read error at frame %u\n", argv[1], frame);
            status = 1;
            break;
        }
        CopyToBuffer(movie, rgba, (int32_t)(width * 4), height, 0, 0, 0, 0, width, height,
                     SurfaceRgba32 | CopyAll | NeverSkip);
        printf("%u %u %zu\n", frame, Cksum(rgba, frameBytes), frameBytes);
        NextFrame(movie);
    }
    free(rgba);
    CloseMovie(movie); /* calls PoolClose; the pool is the application's */
    free(pool.Data);
    return status;
}
