/* A minimal movie player on SDL2: the movie's frames in a window, its sound
 * through the engine's mixing back end. The shape to copy into a game.
 *
 *   sdl_player [--loop] MOVIE       Space pauses, Escape quits
 *
 * Prints "played N frames" at the end. */
#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "velk/sound.h"
#include "velk/velk.h"

static int Fail(const char *what, const char *why) {
    fprintf(stderr, "sdl_player: %s: %s\n", what, why);
    return 1;
}

int main(int argc, char **argv) {
    int loop = argc == 3 && strcmp(argv[1], "--loop") == 0;
    if (argc != 2 && !loop) {
        fprintf(stderr, "usage: sdl_player [--loop] MOVIE\n");
        return 2;
    }
    const char *path = argv[argc - 1];
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return Fail("SDL", SDL_GetError());

    /* Once per process, before the first open: the engine then opens, feeds
     * and closes a device per sound track by itself. Without a usable audio
     * device the movie plays silently. */
    SetSoundSystem(GetMixingSystem, NULL);
    Movie *movie = OpenMovie(path, 0);
    if (!movie) {
        SDL_Quit();
        return Fail(path, LastError());
    }
    const int width = (int)movie->Width, height = (int)movie->Height;

    SDL_Window *window =
        SDL_CreateWindow("Velk", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
    /* XRGB8888: bytes blue, green, red, unused on a little-endian machine,
     * which is the engine's Bgrx32 layout. */
    SDL_Texture *texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                                        SDL_TEXTUREACCESS_STREAMING, width, height)
                                    : NULL;
    if (!texture) {
        CloseMovie(movie);
        SDL_Quit();
        return Fail("window", SDL_GetError());
    }

    uint32_t played = 0;
    int running = 1, paused = 0;
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) running = 0;
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) running = 0;
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_SPACE)
                paused = (int)PauseMovie(movie, !paused);
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                SDL_RenderCopy(renderer, texture, NULL, NULL);
                SDL_RenderPresent(renderer);
            }
        }
        /* The engine keeps the time: wait while the next frame is not due
         * (the sound worker feeds the devices meanwhile). */
        if (!running || paused || ShouldWait(movie)) {
            SDL_Delay(1);
            continue;
        }
        if (DecodeFrame(movie)) break; /* read error */
        void *pixels;
        int pitch;
        if (SDL_LockTexture(texture, NULL, &pixels, &pitch) == 0) {
            /* A late frame's copy may be skipped; the texture keeps the last. */
            CopyToBuffer(movie, pixels, pitch, (uint32_t)height, 0, 0, 0, 0, (uint32_t)width,
                         (uint32_t)height, SurfaceBgrx32 | CopyAll);
            SDL_UnlockTexture(texture);
        }
        SDL_RenderCopy(renderer, texture, NULL, NULL);
        SDL_RenderPresent(renderer);
        ++played;
        if (!loop && movie->CurrentFrame == movie->FrameCount) running = 0;
        NextFrame(movie);
    }

    printf("played %u frames\n", played);
    CloseMovie(movie); /* pauses and closes the sound devices too */
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
