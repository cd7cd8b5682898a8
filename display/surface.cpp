/*
 * Gives the window surface and renderer textures one lock, restore and unlock cycle. A texture
 * counts as usable while its stored generation equals that of the window's renderer; otherwise
 * LockSurface reports it lost and RestoreSurface makes it again. Each texture surface holds one
 * use of the renderer from creation until ReleaseSurface. Pixel pointers from a lock are valid
 * only until UnlockSurface, which also uploads staged pixels.
 */
#include "display/surface.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <new>

#include "velk/display.h"
#include "velk/movie.h"

namespace velk::display {

namespace {

bool IsRgb(uint32_t format) {
    // FourCC formats are ruled out first, since YUV formats may have a positive surface type too.
    return !SDL_ISPIXELFORMAT_FOURCC(format) && SurfaceTypeFromFormat(format) > 0;
}

// Looks for the screen's own format first, which avoids a conversion when shown, then takes the
// first RGB format the renderer lists. Zero means none, and creation then fails.
uint32_t PickRgbFormat(SDL_Renderer *renderer, SDL_Window *window) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0) return 0;
    const uint32_t screen = platform::WindowScreenFormat(window).Format;
    for (uint32_t i = 0; i < info.num_texture_formats; ++i)
        if (info.texture_formats[i] == screen && IsRgb(screen)) return screen;
    for (uint32_t i = 0; i < info.num_texture_formats; ++i)
        if (IsRgb(info.texture_formats[i])) return info.texture_formats[i];
    return 0;
}

bool MakeTexture(DisplaySurface &s) {
    SDL_Renderer *renderer = platform::WindowRenderer(s.Window);
    if (!renderer) return false;
    // YUV textures show BT.601 limited range, whatever their size.
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
    s.Texture =
        SDL_CreateTexture(renderer, s.Format, SDL_TEXTUREACCESS_STREAMING, s.Width, s.Height);
    if (!s.Texture) return false;
    SDL_SetTextureBlendMode(s.Texture, SDL_BLENDMODE_NONE);
    // Recorded last, so a texture that could not be made never counts as current.
    s.Generation = platform::RendererGeneration(s.Window);
    return true;
}

} // namespace

DisplaySurface *CreatePrimarySurface(SDL_Window *window) {
    SDL_Surface *ws = platform::CurrentWindowSurface(window);
    if (!ws) return nullptr;
    auto *s = new (std::nothrow) DisplaySurface;
    if (!s) return nullptr;
    s->Kind = SurfaceKind::Primary;
    s->Window = window;
    // Borrowed from the window; ReleaseSurface deletes only the structure around it.
    s->WindowSurface = ws;
    s->Format = ws->format->format;
    s->Width = ws->w;
    s->Height = ws->h;
    return s;
}

DisplaySurface *CreateTextureSurface(SDL_Window *window, uint32_t format, bool software,
                                     int32_t width, int32_t height) {
    SDL_Renderer *renderer = platform::AcquireRenderer(window, software);
    if (!renderer) return nullptr;
    auto *s = new (std::nothrow) DisplaySurface;
    if (!s) {
        // Gives back the use just acquired, as there is no surface to hold it.
        platform::ReleaseRenderer(window);
        return nullptr;
    }
    s->Kind = SurfaceKind::Texture;
    s->Window = window;
    s->Software = software;
    s->Width = width;
    s->Height = height;
    s->Format = format ? format : PickRgbFormat(renderer, window);
    if (s->Format == SDL_PIXELFORMAT_YV12) {
        // Rounds the pitch up to a multiple of 32. Width 100 gives 128, and with height 50 the
        // buffer takes 6400 bytes of luma, 2 * 64 * 25 of chroma and 64 spare, 9664 in all.
        s->StagingPitch = (width + 31) & ~31;
        const size_t size = size_t(s->StagingPitch) * height +
                            2 * size_t(s->StagingPitch / 2) * ((height + 1) / 2) + 64;
        s->Staging = static_cast<uint8_t *>(AlignedAlloc(size));
        if (s->Staging) std::memset(s->Staging, 0, size);
    }
    if (!s->Format || (s->Format == SDL_PIXELFORMAT_YV12 && !s->Staging) || !MakeTexture(*s)) {
        // ReleaseSurface also handles a half-built surface: without a texture it just returns the
        // renderer use and the staging memory.
        ReleaseSurface(s);
        return nullptr;
    }
    return s;
}

void ReleaseSurface(DisplaySurface *s) {
    if (!s) return;
    if (s->Kind == SurfaceKind::Texture) {
        // A texture of an earlier renderer was destroyed with it, so destroying it again here
        // would use a dead pointer.
        if (s->Texture && TextureCurrent(s)) {
            platform::ForgetOverlay(s->Window, s->Texture);
            SDL_DestroyTexture(s->Texture);
        }
        platform::ReleaseRenderer(s->Window);
        AlignedFree(s->Staging);
    }
    delete s;
}

int32_t SurfaceTypeOf(const DisplaySurface *s) {
    return s ? SurfaceTypeFromFormat(s->Format) : -1;
}

uint32_t SurfaceBytes(const DisplaySurface *s) {
    return s ? SDL_BYTESPERPIXEL(s->Format) : 0;
}

bool TextureCurrent(const DisplaySurface *s) {
    // Generation 0 marks a surface without a valid texture and matches no renderer.
    return s->Generation != 0 && s->Generation == platform::RendererGeneration(s->Window);
}

platform::LockResult LockSurface(DisplaySurface *s, uint8_t **pixels, int32_t *pitch) {
    using platform::LockResult;
    // Locks do not nest; a second one fails and leaves the first intact.
    if (s->Locked) return LockResult::Failed;
    if (s->Kind == SurfaceKind::Primary) {
        SDL_Surface *ws = platform::CurrentWindowSurface(s->Window);
        if (!ws) return LockResult::Failed;
        // A new window surface (after a resize) holds none of the old pixels.
        if (ws != s->WindowSurface || ws->format->format != s->Format) {
            // With the pointer null, further locks keep reporting Lost until RestoreSurface
            // accepts the new window surface.
            s->WindowSurface = nullptr;
            return LockResult::Lost;
        }
        const LockResult r = platform::LockSurface(ws);
        if (r != LockResult::Locked) return r;
        // The size is refreshed at each lock, so the bounds check for the primary style sees the
        // current window.
        s->Width = ws->w;
        s->Height = ws->h;
        *pixels = static_cast<uint8_t *>(ws->pixels);
        *pitch = ws->pitch;
        s->Locked = true;
        return r;
    }
    if (!TextureCurrent(s)) return LockResult::Lost;
    // Lets the service's hook stand in for a lost or failed lock before any real one is taken.
    const LockResult hooked = platform::HookedLockResult();
    if (hooked != LockResult::Locked) return hooked;
    if (s->Staging) {
        *pixels = s->Staging;
        *pitch = s->StagingPitch;
    } else {
        void *p = nullptr;
        int texturePitch = 0;
        if (SDL_LockTexture(s->Texture, nullptr, &p, &texturePitch) != 0) return LockResult::Failed;
        *pixels = static_cast<uint8_t *>(p);
        *pitch = texturePitch;
    }
    s->Locked = true;
    return LockResult::Locked;
}

bool RestoreSurface(DisplaySurface *s) {
    if (s->Kind == SurfaceKind::Primary) {
        // The buffer's SurfaceType stays that of the format it was opened
        // with: a window surface in another format cannot take its copies.
        SDL_Surface *ws = platform::CurrentWindowSurface(s->Window);
        // A changed pixel format is final for this buffer, so its lock fails instead of retrying.
        if (!ws || ws->format->format != s->Format) return false;
        s->WindowSurface = ws;
        return true;
    }
    if (TextureCurrent(s)) return true;
    // Another buffer replaced the renderer: take the window back and make
    // the texture again. The old texture went with the old renderer.
    s->Texture = nullptr;
    // If making the texture fails below, the surface stays marked as stale and a later restore can
    // try again. The staging buffer is kept throughout.
    s->Generation = 0;
    SDL_Renderer *renderer = platform::AcquireRenderer(s->Window, s->Software);
    if (!renderer) return false;
    platform::ReleaseRenderer(s->Window); // this surface already holds one use
    return MakeTexture(*s);
}

void UnlockSurface(DisplaySurface *s) {
    if (!s->Locked) return;
    s->Locked = false;
    if (s->Kind == SurfaceKind::Primary) {
        platform::UnlockSurface(s->WindowSurface);
        return;
    }
    // If the renderer was replaced during the lock, the texture is gone and there is nothing to
    // upload to.
    if (!TextureCurrent(s)) return;
    if (s->Staging) {
        const int32_t p = s->StagingPitch, h = s->Height;
        // The staging buffer holds V before U, while SDL_UpdateYUVTexture takes U first, hence the
        // swapped order in the call. With pitch 128 and height 48, V starts at 6144 and U 1536
        // bytes later.
        const uint8_t *v = s->Staging + ptrdiff_t(p) * h;
        const uint8_t *u = v + ptrdiff_t(p) * h / 4;
        SDL_UpdateYUVTexture(s->Texture, nullptr, s->Staging, p, u, p / 2, v, p / 2);
    } else {
        SDL_UnlockTexture(s->Texture);
    }
}

} // namespace velk::display
