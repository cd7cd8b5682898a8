/* A movie inside a game: the frames are converted into an RGBA buffer and
 * uploaded as a texture, and the movie's sound is pulled by the game's own
 * SDL audio callback and mixed with a sound of the game's (a short blip
 * every second) - no audio device of the engine's.
 *
 *   game_mixer MOVIE
 *
 * Prints "played N frames, pulled M sound frames" at the end. */
#include <SDL.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "velk/velk.h"

typedef struct Mixer {
    Movie *Movie;
    uint32_t Rate, Channels;
    uint64_t Clock;  /* sample frames played, for the game's own sound */
    uint64_t Pulled; /* sample frames of movie sound delivered */
    int16_t Movie16[4096 * 2];
} Mixer;

static int16_t Saturate(int32_t v) {
    return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

/* SDL's audio thread. PullSound never blocks; what the movie cannot give is
 * silence (and counts as an underrun the engine recovers from). */
static void MixAudio(void *user, Uint8 *stream, int length) {
    Mixer *mixer = user;
    int16_t *out = (int16_t *)stream;
    uint32_t frames = (uint32_t)length / (2 * mixer->Channels);
    while (frames) {
        uint32_t n = frames < 4096 ? frames : 4096;
        mixer->Pulled += PullSound(mixer->Movie, 0, mixer->Movie16, n);
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t t = mixer->Clock + i;
            int32_t blip =
                t % mixer->Rate < mixer->Rate / 20
                    ? (int32_t)(3000 * sin(6.283185307179586 * 880.0 * (double)t / mixer->Rate))
                    : 0;
            for (uint32_t c = 0; c < mixer->Channels; ++c, ++out)
                *out = Saturate(mixer->Movie16[i * mixer->Channels + c] / 2 + blip);
        }
        mixer->Clock += n;
        frames -= n;
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: game_mixer MOVIE\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "game_mixer: %s\n", SDL_GetError());
        return 1;
    }
    SetSoundSystem(GetPullSystem, NULL); /* the game mixes the sound itself */
    Movie *movie = OpenMovie(argv[1], 0);
    if (!movie) {
        fprintf(stderr, "game_mixer: %s: %s\n", argv[1], LastError());
        SDL_Quit();
        return 1;
    }

    Mixer mixer = {movie, 0, 0, 0, 0, {0}};
    SDL_AudioDeviceID audio = 0;
    if (PullTrackFormat(movie, 0, &mixer.Rate, &mixer.Channels)) {
        /* The device at the track's own format; SDL converts for the
         * hardware. */
        SDL_AudioSpec want = {0}, have;
        want.freq = (int)mixer.Rate;
        want.format = AUDIO_S16SYS;
        want.channels = (Uint8)mixer.Channels;
        want.samples = 1024;
        want.callback = MixAudio;
        want.userdata = &mixer;
        audio = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
        if (audio) SDL_PauseAudioDevice(audio, 0);
    }

    const uint32_t width = movie->Width, height = movie->Height;
    SDL_Window *window = SDL_CreateWindow("Velk in a game", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, (int)width, (int)height, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
    /* ABGR8888 is bytes red, green, blue, alpha in memory: the engine's Rgba32. */
    SDL_Texture *texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                     (int)width, (int)height)
                 : NULL;
    uint8_t *rgba = malloc((size_t)width * height * 4 + 1);
    uint32_t played = 0;
    int running = texture && rgba;
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT) running = 0;
        if (ShouldWait(movie)) {
            SDL_Delay(1);
            continue;
        }
        if (DecodeFrame(movie)) break;
        CopyToBuffer(movie, rgba, (int32_t)width * 4, height, 0, 0, 0, 0, width, height,
                     SurfaceRgba32 | CopyAll);
        SDL_UpdateTexture(texture, NULL, rgba, (int)width * 4); /* the game's texture upload */
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, NULL, NULL);
        SDL_RenderPresent(renderer);
        ++played;
        if (movie->CurrentFrame == movie->FrameCount) running = 0;
        NextFrame(movie);
    }

    /* Stop pulling before the movie goes. */
    if (audio) SDL_CloseAudioDevice(audio);
    printf("played %u frames, pulled %llu sound frames\n", played,
           (unsigned long long)mixer.Pulled);
    CloseMovie(movie);
    free(rgba);
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return played ? 0 : 1;
}
