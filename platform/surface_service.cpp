/*
 * Puts pictures into SDL windows in two ways: through the window's own surface, which is locked,
 * written and updated by rectangles, or through a renderer shared by the window's users. Renderer
 * state sits in one Presenter per window, counted by AcquireRenderer and ReleaseRenderer. With an
 * accelerated renderer, drawing goes to a canvas texture that outlives a present; Present copies
 * it and an optional overlay to the window, and the same composition serves repeats and read-back.
 * A software renderer has no canvas and is drawn on directly. Process-wide hooks can override
 * formats, sizes and outcomes.
 */
#include "platform/surface_service.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <vector>

namespace velk::platform {

namespace {

// Three states, so that a failed start of the video subsystem is remembered and not tried again.
enum class Loaded { Untried, Yes, No };
Loaded loaded = Loaded::Untried;

// Owns Renderer, Canvas and Picture; Overlay belongs to the caller and is only borrowed. Entries
// live in a vector, so a Presenter pointer is good only until the next insertion or erasure.
struct Presenter {
    SDL_Window *Window = nullptr;
    SDL_Renderer *Renderer = nullptr;
    SDL_Texture *Canvas = nullptr; // accelerated renderers only
    int CanvasWidth = 0, CanvasHeight = 0;
    bool Software = false;
    // Taken from lastGeneration whenever a renderer is created, 0 while there is none. A changed
    // value means that textures made on the earlier renderer are gone.
    uint32_t Generation = 0;
    uint32_t Users = 0;
    // Pictures drawn on the canvas go through this texture.
    SDL_Texture *Picture = nullptr;
    int PictureWidth = 0, PictureHeight = 0;
    std::vector<uint8_t> PicturePixels; // pictures in other formats, converted
    // What the last present put over the canvas, to read back the same.
    SDL_Texture *Overlay = nullptr;
    SDL_Rect OverlaySource{}, OverlayDestination{};
};

std::vector<Presenter> presenters;
uint32_t lastGeneration = 0;

Presenter *Find(SDL_Window *window) {
    for (auto &p : presenters)
        if (p.Window == window) return &p;
    return nullptr;
}

// Textures go before the renderer, because destroying a renderer frees its textures too. Window
// and Users stay, so AcquireRenderer can build another renderer in the same entry.
void DropRenderer(Presenter &p) {
    if (p.Picture) SDL_DestroyTexture(p.Picture);
    p.Picture = nullptr;
    p.PictureWidth = p.PictureHeight = 0;
    if (p.Canvas) SDL_DestroyTexture(p.Canvas);
    if (p.Renderer) SDL_DestroyRenderer(p.Renderer);
    p.Canvas = nullptr;
    p.Renderer = nullptr;
    p.Overlay = nullptr;
    p.Generation = 0;
}

// Keeps the canvas at the renderer's output size. A size change replaces it with a black one, so
// the earlier drawing is lost and must be repeated. Fails while the output has no area.
bool EnsureCanvas(Presenter &p) {
    if (p.Software) return true;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(p.Renderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    if (p.Canvas && w == p.CanvasWidth && h == p.CanvasHeight) return true;
    if (p.Canvas) SDL_DestroyTexture(p.Canvas);
    p.Canvas =
        SDL_CreateTexture(p.Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!p.Canvas) return false;
    p.CanvasWidth = w;
    p.CanvasHeight = h;
    SDL_SetRenderTarget(p.Renderer, p.Canvas);
    SDL_SetRenderDrawColor(p.Renderer, 0, 0, 0, 255);
    SDL_RenderClear(p.Renderer);
    return true;
}

SDL_Rect ToRect(const int32_t *r) {
    return SDL_Rect{r[0], r[1], r[2], r[3]};
}

// Draws the canvas and the overlay onto the renderer's default target.
void Compose(Presenter &p) {
    // The target stays on the window afterwards, which is why drawing on the canvas has to start
    // with BeginDraw.
    SDL_SetRenderTarget(p.Renderer, nullptr);
    if (p.Canvas) SDL_RenderCopy(p.Renderer, p.Canvas, nullptr, nullptr);
    if (p.Overlay) SDL_RenderCopy(p.Renderer, p.Overlay, &p.OverlaySource, &p.OverlayDestination);
}

} // namespace

SurfaceServiceHooks &SurfaceHooks() {
    static SurfaceServiceHooks hooks;
    return hooks;
}

bool LoadSurfaceService() {
    // Tested ahead of the cached result, so the hook can be switched on and off without disturbing
    // it.
    if (SurfaceHooks().Unavailable) return false;
    if (loaded == Loaded::Untried) {
        // The screen's own format and true partial updates for window
        // surfaces; read once per process, at the first window surface.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        const bool ok = SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        loaded = ok ? Loaded::Yes : Loaded::No;
    }
    return loaded == Loaded::Yes;
}

ScreenFormat DescribeFormat(uint32_t sdlFormat) {
    ScreenFormat f{};
    f.Format = sdlFormat;
    if (sdlFormat == SDL_PIXELFORMAT_UNKNOWN) return f;
    f.Bytes = SDL_BYTESPERPIXEL(sdlFormat);
    // Counts storage, not colour bits: a 15-bit RGB555 pixel takes 2 bytes and reports 16. FourCC
    // formats keep zero masks.
    f.Bits = f.Bytes * 8;
    if (!SDL_ISPIXELFORMAT_FOURCC(sdlFormat)) {
        int bpp = 0;
        SDL_PixelFormatEnumToMasks(sdlFormat, &bpp, &f.RedMask, &f.GreenMask, &f.BlueMask,
                                   &f.AlphaMask);
    }
    return f;
}

ScreenFormat WindowScreenFormat(SDL_Window *window) {
    const uint32_t forced = SurfaceHooks().ForceFormat;
    return DescribeFormat(forced ? forced : SDL_GetWindowPixelFormat(window));
}

// Each dimension is settled separately: a nonzero hook value first, then the display's current
// mode, then 8192. A null window means display 0.
void DesktopSize(SDL_Window *window, int32_t *width, int32_t *height) {
    const auto &hooks = SurfaceHooks();
    SDL_DisplayMode mode{};
    int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) mode = SDL_DisplayMode{};
    *width = hooks.DesktopWidth ? hooks.DesktopWidth : mode.w > 0 ? mode.w : 8192;
    *height = hooks.DesktopHeight ? hooks.DesktopHeight : mode.h > 0 ? mode.h : 8192;
}

uint32_t StretchFxCaps() {
    const auto &hooks = SurfaceHooks();
    return hooks.RestrictFx ? hooks.FxCaps : uint32_t(FxAllStretch);
}

// SDL reports top, left, bottom, right, while WindowFrame is filled left, top, right, bottom. A
// failed query counts as no borders.
WindowFrame WindowFrameSize(SDL_Window *window) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    return WindowFrame{left, top, right, bottom};
}

SDL_Surface *CurrentWindowSurface(SDL_Window *window) {
    return SDL_GetWindowSurface(window);
}

// Uses up one forced outcome per call, failures before losses: with FailNextLocks 1 and
// LoseNextLocks 2 the results are Failed, Lost, Lost, then Locked.
LockResult HookedLockResult() {
    auto &hooks = SurfaceHooks();
    if (hooks.FailNextLocks) {
        --hooks.FailNextLocks;
        return LockResult::Failed;
    }
    if (hooks.LoseNextLocks) {
        --hooks.LoseNextLocks;
        return LockResult::Lost;
    }
    return LockResult::Locked;
}

LockResult LockSurface(SDL_Surface *surface) {
    // A null surface returns before the hooks, so it uses up no forced outcome.
    if (!surface) return LockResult::Failed;
    const LockResult hooked = HookedLockResult();
    if (hooked != LockResult::Locked) return hooked;
    return SDL_LockSurface(surface) == 0 ? LockResult::Locked : LockResult::Failed;
}

void UnlockSurface(SDL_Surface *surface) {
    if (surface) SDL_UnlockSurface(surface);
}

void UpdateWindowRects(SDL_Window *window, const int32_t *rects4, int count) {
    SDL_Surface *surface = SDL_GetWindowSurface(window);
    if (!surface) return;
    SDL_Rect rects[16];
    int n = 0;
    const SDL_Rect bounds{0, 0, surface->w, surface->h};
    for (int i = 0; i < count && n < 16; ++i) {
        SDL_Rect r = ToRect(rects4 + 4 * i), clipped;
        // Clips to the surface: on one 640 wide, x 600 with width 100 becomes width 40. Rectangles
        // wholly outside are dropped and take no slot.
        if (SDL_IntersectRect(&r, &bounds, &clipped)) rects[n++] = clipped;
    }
    if (n) SDL_UpdateWindowSurfaceRects(window, rects, n);
}

// Each non-null result adds a user and needs one ReleaseRenderer; a null result adds none.
SDL_Renderer *AcquireRenderer(SDL_Window *window, bool software) {
    if (SurfaceHooks().NoRenderer || !window) return nullptr;
    Presenter *p = Find(window);
    if (!p) {
        presenters.push_back(Presenter{});
        p = &presenters.back();
        p->Window = window;
    }
    // Asking for the other kind replaces the renderer even while others use it; they can tell by
    // RendererGeneration.
    if (p->Renderer && p->Software != software) DropRenderer(*p);
    if (!p->Renderer) {
        p->Renderer = SDL_CreateRenderer(
            window, -1, software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED);
        if (p->Renderer) {
            p->Software = software;
            p->Generation = ++lastGeneration;
            SDL_SetRenderDrawBlendMode(p->Renderer, SDL_BLENDMODE_NONE);
            if (!EnsureCanvas(*p)) DropRenderer(*p);
        }
    }
    if (!p->Renderer) {
        // An entry that still has users stays, without a renderer, so that their releases find it.
        if (p->Users == 0) presenters.erase(presenters.begin() + (p - presenters.data()));
        return nullptr;
    }
    ++p->Users;
    return p->Renderer;
}

void ReleaseRenderer(SDL_Window *window) {
    Presenter *p = Find(window);
    if (!p || p->Users == 0) return;
    if (--p->Users == 0) {
        DropRenderer(*p);
        presenters.erase(presenters.begin() + (p - presenters.data()));
    }
}

uint32_t RendererGeneration(SDL_Window *window) {
    const Presenter *p = Find(window);
    return p ? p->Generation : 0;
}

SDL_Renderer *WindowRenderer(SDL_Window *window) {
    const Presenter *p = Find(window);
    return p ? p->Renderer : nullptr;
}

// Must precede drawing, since Compose leaves the target on the window. For a software renderer
// Canvas is null, which selects the window itself.
bool BeginDraw(SDL_Window *window) {
    Presenter *p = Find(window);
    if (!p || !p->Renderer) return false;
    if (!EnsureCanvas(*p)) return false;
    SDL_SetRenderTarget(p->Renderer, p->Canvas);
    return true;
}

void Present(SDL_Window *window, SDL_Texture *overlay, const int32_t *overlaySource,
             const int32_t *overlayDestination) {
    Presenter *p = Find(window);
    if (!p || !p->Renderer) return;
    // Kept after the call for PresentAgain and ReadRendererPixels, so the caller must call
    // ForgetOverlay before destroying the texture. Passing null drops the previous overlay.
    p->Overlay = overlay;
    if (overlay) {
        p->OverlaySource = ToRect(overlaySource);
        p->OverlayDestination = ToRect(overlayDestination);
    }
    Compose(*p);
    SDL_RenderPresent(p->Renderer);
}

void PresentAgain(SDL_Window *window) {
    Presenter *p = Find(window);
    if (!p || !p->Renderer) return;
    Compose(*p);
    SDL_RenderPresent(p->Renderer);
}

void FillCanvas(SDL_Window *window, int32_t x, int32_t y, int32_t width, int32_t height) {
    Presenter *p = Find(window);
    // BeginDraw fails when the window has no presenter, so p is not null past this line.
    if (!BeginDraw(window)) return;
    const SDL_Rect r{x, y, width, height};
    SDL_SetRenderDrawColor(p->Renderer, 0, 0, 0, 255);
    SDL_RenderFillRect(p->Renderer, &r);
}

void DrawCanvasPicture(SDL_Window *window, SDL_Surface *picture, int32_t x, int32_t y) {
    Presenter *p = Find(window);
    if (!picture || !BeginDraw(window)) return;
    const int w = picture->w, h = picture->h;
    if (w <= 0 || h <= 0) return;
    // The texture only grows, each side by itself: 100x20 followed by 50x40 gives 100x40. Smaller
    // pictures use its top left corner, hence the area rectangle for both upload and copy.
    if (!p->Picture || w > p->PictureWidth || h > p->PictureHeight) {
        if (p->Picture) SDL_DestroyTexture(p->Picture);
        p->PictureWidth = std::max(w, p->PictureWidth);
        p->PictureHeight = std::max(h, p->PictureHeight);
        p->Picture =
            SDL_CreateTexture(p->Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                              p->PictureWidth, p->PictureHeight);
        if (!p->Picture) return;
        SDL_SetTextureBlendMode(p->Picture, SDL_BLENDMODE_BLEND);
        BeginDraw(window);
    }
    const SDL_Rect area{0, 0, w, h};
    if (picture->format->format == SDL_PIXELFORMAT_ARGB8888) {
        SDL_UpdateTexture(p->Picture, &area, picture->pixels, picture->pitch);
    } else if (picture->format->palette) {
        // Text rendered solid or shaded comes as 8-bit with a palette.
        p->PicturePixels.resize(size_t(w) * h * 4);
        auto *out = reinterpret_cast<uint32_t *>(p->PicturePixels.data());
        const SDL_Palette *palette = picture->format->palette;
        Uint32 key = 0;
        const bool keyed = SDL_GetColorKey(picture, &key) == 0;
        for (int row = 0; row < h; ++row) {
            const auto *in = static_cast<const uint8_t *>(picture->pixels) + row * picture->pitch;
            for (int col = 0; col < w; ++col) {
                const uint8_t i = in[col];
                const SDL_Color c =
                    i < palette->ncolors ? palette->colors[i] : SDL_Color{0, 0, 0, 255};
                // The colour key is compared as a palette index here, and pixels that match become
                // fully transparent. Indices past the palette's end were given opaque black above.
                const uint32_t alpha = keyed && i == key ? 0 : c.a;
                out[size_t(row) * w + col] =
                    alpha << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            }
        }
        SDL_UpdateTexture(p->Picture, &area, out, w * 4);
    } else {
        p->PicturePixels.resize(size_t(w) * h * 4);
        if (SDL_ConvertPixels(w, h, picture->format->format, picture->pixels, picture->pitch,
                              SDL_PIXELFORMAT_ARGB8888, p->PicturePixels.data(), w * 4) != 0)
            return;
        SDL_UpdateTexture(p->Picture, &area, p->PicturePixels.data(), w * 4);
    }
    const SDL_Rect destination{x, y, w, h};
    SDL_RenderCopy(p->Renderer, p->Picture, &area, &destination);
}

void ForgetOverlay(SDL_Window *window, SDL_Texture *overlay) {
    Presenter *p = Find(window);
    // Compared first, so that forgetting an older texture leaves a newer overlay in place.
    if (p && p->Overlay == overlay) p->Overlay = nullptr;
}

bool ReadRendererPixels(SDL_Window *window, int32_t x, int32_t y, int32_t width, int32_t height,
                        uint32_t *out) {
    Presenter *p = Find(window);
    if (!p || !p->Renderer) return false;
    // Composes afresh because a renderer's back buffer isn't dependable after a present. Nothing
    // is shown; out must hold width * height pixels, rows packed without padding.
    Compose(*p);
    const SDL_Rect r{x, y, width, height};
    return SDL_RenderReadPixels(p->Renderer, &r, SDL_PIXELFORMAT_ARGB8888, out, width * 4) == 0;
}

} // namespace velk::platform
