/* A window that every blitting style can use without SDL recreating it. */
#include <SDL2/SDL.h>

#include "platform/surface_service.h"
#include "velk/display.h"

extern "C" {

SDL_Window *CreateDisplayWindow(const char *title, int width, int height, uint32_t sdlFlags) {
    // Gives up only when the surface service does not load and SDL video is not already running.
    if (!velk::platform::LoadSurfaceService() && !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    // The window is created hidden whatever the caller's flags, so the caller has to show it.
    const uint32_t flags = sdlFlags | SDL_WINDOW_HIDDEN;
    SDL_Window *window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          width, height, flags | SDL_WINDOW_OPENGL);
    // Where no OpenGL window can be made, a plain one is tried.
    if (!window)
        window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                  height, flags);
    return window;
}
}
