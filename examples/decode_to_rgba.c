/* Decodes every frame of a movie as fast as possible and prints the POSIX
 * cksum of each frame converted to RGBA (4 bytes a pixel, rows packed):
 * the shape of a tool that turns movie frames into textures or images.
 *
 *   decode_to_rgba MOVIE            read the file through the engine
 *   decode_to_rgba --memory MOVIE   load the file first, open the image
 *
 * Output: one line "FRAME CKSUM BYTES" per frame, as `cksum` prints them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame_checksum.h"
#include "velk/velk.h"

static uint8_t *LoadFile(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    if (!file) return NULL;
    uint8_t *data = NULL;
    if (fseek(file, 0, SEEK_END) == 0) {
        long length = ftell(file);
        if (length > 0 && fseek(file, 0, SEEK_SET) == 0 && (data = malloc((size_t)length)) &&
            fread(data, 1, (size_t)length, file) == (size_t)length) {
            *size = (size_t)length;
        } else {
            free(data);
            data = NULL;
        }
    }
    fclose(file);
    return data;
}

int main(int argc, char **argv) {
    int fromMemory = argc == 3 && strcmp(argv[1], "--memory") == 0;
    if (argc != 2 && !fromMemory) {
        fprintf(stderr, "usage: decode_to_rgba [--memory] MOVIE\n");
        return 2;
    }
    const char *path = argv[argc - 1];

    /* No sound, no workers, no pacing: frame rate 0 means "never wait". */
    SetSoundTracks(0, NULL);
    SetFrameRate(0, 1);
    uint32_t flags = UseTracks | UseFrameRate | NoThreads | WantAlpha;
    uint8_t *image = NULL;
    size_t imageSize = 0;
    Movie *movie;
    if (fromMemory) {
        image = LoadFile(path, &imageSize);
        if (!image) {
            perror(path);
            return 1;
        }
        movie = OpenMovieFromMemory(image, imageSize, flags);
    } else {
        movie = OpenMovie(path, flags);
    }
    if (!movie) {
        fprintf(stderr, "%s: %s\n", path, LastError());
        free(image);
        return 1;
    }

    const uint32_t width = movie->Width, height = movie->Height;
    const size_t frameBytes = (size_t)width * height * 4;
    uint8_t *rgba = malloc(frameBytes ? frameBytes : 1);
    int status = rgba ? 0 : 1;
    for (uint32_t frame = 1; status == 0 && frame <= movie->FrameCount; ++frame) {
        while (ShouldWait(movie)) {
        }
        if (DecodeFrame(movie)) {
            fprintf(stderr, "%s: read error at frame %u\n", path, frame);
            status = 1;
            break;
        }
        CopyToBuffer(movie, rgba, (int32_t)(width * 4), height, 0, 0, 0, 0, width, height,
                     SurfaceRgba32 | CopyAll | NeverSkip);
        printf("%u %u %zu\n", frame, Cksum(rgba, frameBytes), frameBytes);
        NextFrame(movie);
    }
    free(rgba);
    CloseMovie(movie);
    free(image);
    return status;
}
