/*
 * Plays a list of movies in a single SDL window, with everything kept in one Player. Run starts
 * the first movie, then alternates between draining SDL events through Dispatch and making one
 * IdlePass, which shows a frame whenever ShouldWait returns 0. A finished movie leads to
 * NextMovie, and the end of the list to ShowEndCard, whose card runs through the same PlayStep
 * until its deadline. Ending takes two stages: DestroyPlayerWindow hides the window and queues
 * SDL_QUIT, while the window itself is freed in RunPlayer after the movies and display buffers.
 */
#include "velkplay/player.h"

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "velk/convert.h"
#include "velk/display.h"
#include "velk/movie.h"
#include "velk/playback.h"
#include "velk/sound.h"
#include "velk/stats.h"
#include "velkplay/command_line.h"
#include "velkplay/end_card.h"
#include "velkplay/idle_budget.h"
#include "velkplay/message_box.h"
#include "velkplay/movie_names.h"
#include "velkplay/placement.h"
#include "velkplay/player_controls.h"
#include "velkplay/player_settings.h"
#include "velkplay/profile.h"
#include "velkplay/stats_font.h"
#include "velkplay/stats_text.h"
#include "velkplay/update_reminder.h"

namespace velk {

namespace {

constexpr const char *WindowTitle = "Velk Video Player";
constexpr const char *ErrorTitle = "Velk Error";
constexpr const char *SummaryTitle = "Velk Playback Summary";
constexpr uint32_t EndCardWidth = 224, EndCardHeight = 252;
// Bits of DisabledControls, where a set bit turns the control off: 5 blocks pausing and quitting
// but still allows skipping.
constexpr uint32_t ControlPause = 1, ControlSkip = 2, ControlQuit = 4;

struct Player {
    PlayerSettings Settings;
    NameList Names;
    const PlayerHooks *Hooks = nullptr;
    SDL_Window *Window = nullptr;
    SDL_Cursor *BlankCursor = nullptr;
    StatsFont Font;
    int BandWidth = 0, BandHeight = 0; // measured sample line; 0 = no band
    int32_t BandY = 0;

    Movie *CurrentMovie = nullptr;
    DisplayBuffer *CurrentDisplay = nullptr;
    // Set by NextMovie or ShowEndCard to the outgoing buffer, so that OpenDisplayFor can try the
    // new one before giving this one up. It is null again once that attempt is over.
    DisplayBuffer *PreviousDisplay = nullptr;
    // -1 means no descriptor is held, which is also the case during the end card, since that movie
    // comes from memory.
    int MovieFile = -1;
    // Either 0 or all ones, because Space flips it with ~. It records the user's own wish, apart
    // from pauses caused by losing focus.
    uint32_t UserPaused = 0;
    bool HasFocus = true;
    bool MovieDone = false;
    // 0 is normal play, 1 is Escape during a movie (IdlePass goes on to the end card) and 2 is
    // Escape during the end card (IdlePass destroys the window).
    int QuitState = 0;
    bool EndCardShowing = false;
    uint32_t EndCardUntil = 0;
    // Makes the next PlayStep copy the whole picture even when the frame is not new. It is cleared
    // only after the buffer was locked, so a failed lock leaves the request standing.
    bool FullRedraw = true;
    // While true, Repaint leaves the area around the video unpainted. StartMovie sets it for each
    // movie and the first PlayStep clears it.
    bool NoBlackFill = true;
    bool BlackVideoRect = false; // the interlaced modes' skipped lines stay black
    int32_t VideoX = 0, VideoY = 0;
    // Has to be filled while the played movie is still open. Escape, closing the window and
    // ShowEndCard each take it before that movie goes, and Exit only formats it.
    PlaybackSummary Summary{};
    IdleBudget Budget;
    Controls Extras;
    bool Fullscreen = false;
    int32_t SavedVideoX = 0, SavedVideoY = 0;
    uint32_t SavedDisplayWidth = 0, SavedDisplayHeight = 0;
    SDL_Rect SavedWindow{};

    bool Destroying = false; // the window is going; no more play steps
    bool Quit = false;
    int ExitCode = 0;
    uint32_t MoviesStarted = 0, DisplaysOpened = 0, FramesShown = 0;
};

// ---- window ----------------------------------------------------------------

SDL_Window *CreatePlayerWindow(const PlayerSettings &s) {
    uint32_t flags = 0;
    if (s.WindowStyle != 0) flags |= SDL_WINDOW_BORDERLESS;
    if (s.AlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    // 32 by 32 is only a starting size; PlaceAndShow sets the real one once a display buffer has
    // reported what it needs.
    return CreateDisplayWindow(WindowTitle, 32, 32, flags);
}

SDL_Cursor *MakeBlankCursor() {
    // SDL wants cursor widths in multiples of 8 with one bit per pixel, so 8 by 4 takes one byte
    // per row. A pixel with both its data and mask bit at 0 is transparent.
    const Uint8 data[4] = {0, 0, 0, 0}, mask[4] = {0, 0, 0, 0};
    return SDL_CreateCursor(data, mask, 8, 4, 0, 0);
}

void DesktopBounds(SDL_Window *window, int32_t *width, int32_t *height) {
    SDL_DisplayMode mode{};
    const int index = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (SDL_GetDesktopDisplayMode(index < 0 ? 0 : index, &mode) == 0 && mode.w > 0 && mode.h > 0) {
        *width = mode.w;
        *height = mode.h;
    } else {
        // A driver without a screen (offscreen, dummy) places like a large one.
        *width = *height = 8192;
    }
}

// Placement speaks of outer rectangles while SDL sizes and positions the client area, so the frame
// is taken off here. An outer width of 656 with a NonClientWidth of 16 becomes 640, and an outer x
// of 100 with a ClientOffsetX of 8 becomes 108. Sizes are kept at 1 or more.
void SetWindowRect(Player &p, const Placement &where) {
    const DisplayBuffer *d = p.CurrentDisplay;
    const int32_t ox = d ? d->ClientOffsetX : 0, oy = d ? d->ClientOffsetY : 0;
    const int32_t nw = d ? d->NonClientWidth : 0, nh = d ? d->NonClientHeight : 0;
    const int w = where.WindowWidth - nw, h = where.WindowHeight - nh;
    SDL_SetWindowSize(p.Window, w > 0 ? w : 1, h > 0 ? h : 1);
    SDL_SetWindowPosition(p.Window, where.WindowX + ox, where.WindowY + oy);
}

void DestroyPlayerWindow(Player &p) {
    // Several paths can ask for the end in one run; this check keeps a second SDL_QUIT from being
    // queued. The flag also tells Dispatch, when the event arrives, that the summary needs no
    // further update.
    if (p.Destroying) return;
    // The window itself goes after the display buffers that draw into it.
    p.Destroying = true;
    SDL_HideWindow(p.Window);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

void ShowError(Player &p, const char *text) {
    ShowMessageBox(ErrorTitle, text, BoxKind::Error, p.Window);
}

// ---- painting --------------------------------------------------------------

void BlitWhole(Player &p) {
    if (p.CurrentDisplay) BlitDisplayBuffer(p.CurrentDisplay, nullptr, 1);
}

// Black around the video; the video itself is drawn by the blit that
// follows (or already sits in the window surface, for the primary style).
void PaintAroundVideo(Player &p) {
    int w = 0, h = 0;
    SDL_GetWindowSize(p.Window, &w, &h);
    DisplayBuffer *d = p.CurrentDisplay;
    if (!d) return;
    // Clamping to the window keeps the strips valid when the video is larger than the window or
    // partly outside it; strips that become empty are skipped below.
    const int x0 = std::clamp<int>(p.VideoX, 0, w), y0 = std::clamp<int>(p.VideoY, 0, h);
    const int x1 = std::clamp<int>(p.VideoX + int(d->DisplayWidth), 0, w);
    const int y1 = std::clamp<int>(p.VideoY + int(d->DisplayHeight), 0, h);
    // Top, bottom, left, right. An 800x600 window with a 640x480 video at 80,60 gives 800x60
    // strips at y 0 and y 540, and 80x480 strips at x 0 and x 720.
    const SDL_Rect parts[4] = {
        {0, 0, w, y0}, {0, y1, w, h - y1}, {0, y0, x0, y1 - y0}, {x1, y0, w - x1, y1 - y0}};
    for (const SDL_Rect &r : parts)
        if (r.w > 0 && r.h > 0) FillDisplayWindow(d, r.x, r.y, r.w, r.h);
}

void Repaint(Player &p) {
    if (!p.NoBlackFill) PaintAroundVideo(p);
    if (p.BlackVideoRect && p.CurrentDisplay) {
        FillDisplayWindow(p.CurrentDisplay, p.VideoX, p.VideoY,
                          int32_t(p.CurrentDisplay->DisplayWidth),
                          int32_t(p.CurrentDisplay->DisplayHeight));
    }
    // The black fill under the video is done once per movie start. FullRedraw then makes the next
    // play step copy every line again, while the blit below shows what the buffer holds now.
    p.BlackVideoRect = false;
    p.FullRedraw = true;
    BlitWhole(p);
}

void DrawStatistics(Player &p) {
    RealtimeStats stats{};
    GetRealtimeStats(p.CurrentMovie, 0, &stats);
    int w = 0, h = 0;
    SDL_GetWindowSize(p.Window, &w, &h);
    // The band is as wide as the window, not the video. PlayStep draws it after its blit, so the
    // picture does not cover it.
    SDL_Surface *band = p.Font.RenderBand(StatsLineText(stats), w);
    if (!band) return;
    DrawDisplayPicture(p.CurrentDisplay, band, 0, p.BandY);
}

// Back to the window as it was; not every driver restores its size.
void LeaveFullscreen(Player &p) {
    // Restores the window only. The video's size and position are left to the caller:
    // ToggleFullscreen puts back the saved ones, while a new movie or the end card computes its
    // own.
    if (!p.Fullscreen) return;
    SDL_SetWindowFullscreen(p.Window, 0);
    SDL_SetWindowSize(p.Window, p.SavedWindow.w, p.SavedWindow.h);
    SDL_SetWindowPosition(p.Window, p.SavedWindow.x, p.SavedWindow.y);
    p.Fullscreen = false;
}

// ---- per-movie steps -------------------------------------------------------

void CloseCurrentMovie(Player &p) {
    CloseMovie(p.CurrentMovie);
    p.CurrentMovie = nullptr;
    // Resetting both fields makes a later call harmless for the descriptor: RunPlayer calls this
    // again after Exit, and a number closed twice could by then belong to another file.
    if (p.MovieFile >= 0) close(p.MovieFile);
    p.MovieFile = -1;
}

// Opens the display buffer for the current movie, keeping the previous one
// until this attempt is over. False after the error was shown.
bool OpenDisplayFor(Player &p, uint32_t width, uint32_t height, uint32_t flags) {
    DisplayBuffer *d = OpenDisplayBuffer(p.Window, width, height, flags);
    if (p.PreviousDisplay) {
        CloseDisplayBuffer(p.PreviousDisplay);
        p.PreviousDisplay = nullptr;
        // The second try makes sense only because the old buffer has just been released and may
        // have held something the new one needs. Without an old buffer a failure is final at once.
        if (!d) d = OpenDisplayBuffer(p.Window, width, height, flags);
    }
    p.CurrentDisplay = d;
    if (d) ++p.DisplaysOpened;
    return d != nullptr;
}

void PlaceAndShow(Player &p) {
    DisplayBuffer *d = p.CurrentDisplay;
    PlacementRequest r{};
    r.PosX = p.Settings.PosX;
    r.PosY = p.Settings.PosY;
    r.ScreenWidth = p.Settings.ScreenWidth;
    r.ScreenHeight = p.Settings.ScreenHeight;
    r.WindowWidth = int32_t(d->WindowWidth);
    r.WindowHeight = int32_t(d->WindowHeight);
    r.ClientOffsetX = d->ClientOffsetX;
    r.ClientOffsetY = d->ClientOffsetY;
    r.BlackBackground = p.Settings.BlackBackground;
    // Without statistics both band sizes stay 0 from the initialiser, which PlaceWindow takes as
    // no band.
    if (p.Settings.ShowStatistics) {
        r.BandWidth = p.BandWidth;
        r.BandHeight = p.BandHeight;
    }
    // The window gets its size before it is shown, so it does not appear at its old size first.
    // The video position is handed to the display buffer last, when the window is in place.
    const Placement where = PlaceWindow(r);
    p.VideoX = where.VideoX;
    p.VideoY = where.VideoY;
    p.BandY = where.BandY;
    SetWindowRect(p, where);
    SDL_ShowWindow(p.Window);
    SetVideoPosition(d, p.VideoX, p.VideoY);
}

// The per-movie steps for name. False when the player must exit (the error
// has been shown, the window destroyed and ExitCode set).
bool StartMovie(Player &p, const std::string &name) {
    PlayerSettings &s = p.Settings;
    // Fullscreen has to end before the new movie's window is sized and placed, or the placement
    // would be applied to a fullscreen window.
    LeaveFullscreen(p);
    ApplyMoviePresets(s);
    const MovieSource source = ClassifyName(name);
    // Only names that are files trigger the reminder. If the user chooses to quit there, the
    // player leaves with code 1 before opening anything.
    if (source.Form == NameForm::File &&
        RunUpdateReminder(OwnExecutableFile(), DefaultReminderHooks()) == ReminderResult::Quit) {
        DestroyPlayerWindow(p);
        p.ExitCode = 1;
        p.Quit = true;
        return false;
    }
    OpenedMovie opened;
    if (!OpenNamedMovie(source, s.OpenFlagsSetting, opened)) {
        if (!opened.Reason.empty())
            std::fprintf(stderr, "velkplay: %s\n", DescribeOpenError(name, opened).c_str());
        ShowError(p, opened.Message.c_str());
        DestroyPlayerWindow(p);
        // A nonzero ExitCode keeps Run from calling Exit, so no summary follows an error. Quit is
        // set directly because the loop might otherwise do another pass before it reads the queued
        // SDL_QUIT.
        p.ExitCode = 1;
        p.Quit = true;
        return false;
    }
    p.CurrentMovie = opened.Loaded;
    p.MovieFile = opened.File;
    ++p.MoviesStarted;
    p.FramesShown = 0;

    const DisplaySize size = ResolveDisplaySize(s, p.CurrentMovie);
    p.NoBlackFill = !(s.BlackBackground || s.ShowStatistics);
    if (!OpenDisplayFor(p, p.CurrentMovie->Width, p.CurrentMovie->Height, size.Flags)) {
        SDL_HideWindow(p.Window);
        ShowError(p, DisplayError());
        DestroyPlayerWindow(p);
        CloseCurrentMovie(p);
        p.ExitCode = 1;
        p.Quit = true;
        return false;
    }
    SetDisplaySize(p.CurrentDisplay, size.Width, size.Height);
    PlaceAndShow(p);
    const uint32_t scale = (p.CurrentMovie->Flags & ScaleModeMask) >> ScaleModeShift;
    // Must be set before the Repaint below, which does the black fill and clears the flag again.
    p.BlackVideoRect = scale == 2 || scale == 5 || scale == 6;
    Repaint(p); // what showing the window asks for on any driver
    p.Extras.MovieStarted(p.CurrentMovie, name);
    return true;
}

bool NextMovie(Player &p) {
    CloseCurrentMovie(p);
    // The old buffer is parked rather than closed, both for OpenDisplayFor and because its client
    // offsets are needed just below.
    p.PreviousDisplay = p.CurrentDisplay;
    p.CurrentDisplay = nullptr;
    p.Settings.LoopCount = 1;
    if (!p.Settings.BlackBackground) {
        int32_t x = 0, y = 0;
        int cx = 0, cy = 0;
        SDL_GetWindowPosition(p.Window, &cx, &cy);
        const DisplayBuffer *old = p.PreviousDisplay;
        // SDL reports the client origin, but PosX and PosY are outer coordinates. A client at
        // 108,130 with offsets 8,30 gives 100,100; without the subtraction the window would creep
        // by the frame size with each movie.
        x = cx - (old ? old->ClientOffsetX : 0);
        y = cy - (old ? old->ClientOffsetY : 0);
        p.Settings.PosX = x;
        p.Settings.PosY = y;
    }
    std::string name;
    if (!p.Names.Take(name)) {
        DestroyPlayerWindow(p);
        return false;
    }
    return StartMovie(p, name);
}

// ---- end card --------------------------------------------------------------

void CentreCard(Player &p) {
    int w = 0, h = 0;
    SDL_GetWindowSize(p.Window, &w, &h);
    // Uses the card's own size because the buffer may be larger. A 640x480 window puts the card at
    // 208,114; a window smaller than the card gives negative offsets, which cut it evenly on both
    // sides.
    p.VideoX = (w - int32_t(EndCardWidth)) / 2;
    p.VideoY = (h - int32_t(EndCardHeight)) / 2;
    SetVideoPosition(p.CurrentDisplay, p.VideoX, p.VideoY);
}

void ShowEndCard(Player &p) {
    PlayerSettings &s = p.Settings;
    LeaveFullscreen(p);
    // Taken before the movie is closed, since its playback figures go with it.
    GetSummary(p.CurrentMovie, &p.Summary);
    Movie *card = OpenMovieFromMemory(EndCardMovie, EndCardMovieSize, 0);
    CloseCurrentMovie(p);
    p.CurrentMovie = card;
    p.EndCardShowing = true;
    p.FramesShown = 0;
    p.Extras.MovieStarted(nullptr);
    if (!card) {
        // With no card there is nothing to show. IdlePass finds EndCardShowing set and
        // CurrentMovie null, and destroys the window in the same pass.
        p.EndCardUntil = 0;
        return;
    }
    FillDisplayWindow(p.CurrentDisplay, 0, 0, 0, 0);
    // The card is meant to end by its deadline or by the user, not by its frames running out, so
    // it gets the largest possible loop count.
    s.LoopCount = 0xFFFFFFFFu;
    p.EndCardUntil = EngineClock() + EndCardMilliseconds;
    s.ShowStatistics = false;
    p.UserPaused = 0;

    DisplayBuffer *d = p.CurrentDisplay;
    // An existing buffer of at least 224x252 is reused and merely cleared; otherwise a new one of
    // exactly the card's size is opened.
    if (!d || d->SourceWidth < EndCardWidth || d->SourceHeight < EndCardHeight) {
        uint32_t flags = s.DisplayFlags & ~DisplayStretchMask;
        if ((flags & DisplayChangeMode) &&
            (s.ScreenWidth < int32_t(EndCardWidth) || s.ScreenHeight < int32_t(EndCardHeight))) {
            // A screen mode smaller than the card cannot show it, so mode changing and the
            // full-screen background are given up. The old buffer is closed first here, and the
            // window is then centred like an ordinary one.
            flags &= ~DisplayChangeMode;
            s.DisplayFlags &= ~DisplayChangeMode;
            s.BlackBackground = false;
            CloseDisplayBuffer(d);
            d = p.CurrentDisplay = nullptr;
        }
        p.PreviousDisplay = d;
        p.CurrentDisplay = nullptr;
        if (!OpenDisplayFor(p, EndCardWidth, EndCardHeight, flags)) {
            // Only the movie needs closing, as CloseCurrentMovie has already reset the descriptor.
            // IdlePass then ends the player just as when the card could not be opened.
            CloseMovie(p.CurrentMovie);
            p.CurrentMovie = nullptr;
            return;
        }
        if (!s.BlackBackground) {
            int32_t screenW = s.ScreenWidth, screenH = s.ScreenHeight;
            if (flags & DisplayChangeMode) DesktopBounds(p.Window, &screenW, &screenH);
            PlacementRequest r{};
            r.PosX = r.PosY = PositionCentred;
            r.ScreenWidth = screenW;
            r.ScreenHeight = screenH;
            int w = 0, h = 0;
            SDL_GetWindowSize(p.Window, &w, &h);
            const DisplayBuffer *nd = p.CurrentDisplay;
            // The window keeps its size when the card fits, else grows to it.
            r.WindowWidth = std::max<int32_t>(w + nd->NonClientWidth, nd->WindowWidth);
            r.WindowHeight = std::max<int32_t>(h + nd->NonClientHeight, nd->WindowHeight);
            r.ClientOffsetX = nd->ClientOffsetX;
            r.ClientOffsetY = nd->ClientOffsetY;
            SetWindowRect(p, PlaceWindow(r));
        }
        FillDisplayWindow(p.CurrentDisplay, 0, 0, 0, 0);
    } else {
        ClearDisplayBuffer(d);
    }
    // 1:1: a larger buffer kept from the last movie shows the card in its
    // top-left corner, the rest of it cleared.
    SetDisplaySize(p.CurrentDisplay, p.CurrentDisplay->SourceWidth, p.CurrentDisplay->SourceHeight);
    CentreCard(p);
    p.FullRedraw = true;
}

// ---- play step ---------------------------------------------------------------

// The last frame uses up one play of LoopCount (0 never reaches 0 again).
void AdvanceFrame(Player &p) {
    Movie *m = p.CurrentMovie;
    // Frames count from 1, so this is the last one. With LoopCount 2 the first pass leaves 1 and
    // play continues, and the second leaves 0 and sets MovieDone without moving on.
    if (m->CurrentFrame == m->FrameCount) {
        if (--p.Settings.LoopCount == 0)
            p.MovieDone = true;
        else
            NextFrame(m);
    } else {
        NextFrame(m);
    }
}

// One play step. False when it had nothing new to show: a movie of one
// frame (the end card) loops without decoding again, and the engine then
// never waits; such a step neither copies nor blits, and the loop sleeps.
bool PlayStep(Player &p) {
    Movie *m = p.CurrentMovie;
    DisplayBuffer *d = p.CurrentDisplay;
    if (!m || !d) return false;
    p.NoBlackFill = false;
    // Has to be worked out before DecodeFrame, which updates the fields compared here. The
    // FramesDecoded test covers a movie of which nothing has been decoded yet.
    const bool fresh = m->LastDecodedFrame != m->CurrentFrame || m->FramesDecoded == 0;
    DecodeFrame(m);
    if (!fresh && !p.FullRedraw) {
        AdvanceFrame(p);
        return false;
    }
    // If the lock fails the copy is skipped, but the step goes on: the old buffer contents are
    // blitted and the movie still advances.
    if (LockDisplayBuffer(d)) {
        const uint32_t flags = d->Flags | (p.FullRedraw ? CopyAll : 0);
        CopyToBuffer(m, d->Pixels, d->Pitch, d->SourceHeight, 0, 0, 0, 0, m->Width, m->Height,
                     flags);
        p.FullRedraw = false;
        UnlockDisplayBuffer(d);
    }
    const uint32_t count = ComputeDirtyRects(d->Flags, m);
    BlitDisplayBuffer(d, m->DirtyRects, count);
    ++p.FramesShown;
    AdvanceFrame(p);
    if (p.Settings.ShowStatistics) DrawStatistics(p);
    // Enter lifts the engine's pause without clearing UserPaused, so one frame is shown and the
    // movie is paused again here. That makes Enter a single-step key while paused.
    if (p.UserPaused) PauseMovie(m, 1);
    return true;
}

// ---- events ----------------------------------------------------------------

void OpenMakerPage() {
    const std::string address = MakerSite() + "?from=velkplay&ver=1.5r";
    const ReminderHooks hooks = DefaultReminderHooks();
    hooks.OpenUrl(hooks.Context, address.c_str());
}

// With the names cleared and ListLoopCount at 1, the decrement in IdlePass gives 0 and leads to
// the end card. During the card the summary is left alone, because CurrentMovie is then the card
// and not the movie the user watched.
void Escape(Player &p) {
    p.Names.Clear();
    p.Settings.ListLoopCount = 1;
    p.QuitState = p.EndCardShowing ? 2 : 1;
    if (!p.EndCardShowing) GetSummary(p.CurrentMovie, &p.Summary);
    PauseMovie(p.CurrentMovie, 0);
}

// Fullscreen on the desktop's resolution: the video scaled to fit, keeping
// its aspect, where the display style can stretch; "f" again goes back.
void ToggleFullscreen(Player &p) {
    DisplayBuffer *d = p.CurrentDisplay;
    if (!d) return;
    if (!p.Fullscreen) {
        p.SavedVideoX = p.VideoX;
        p.SavedVideoY = p.VideoY;
        p.SavedDisplayWidth = d->DisplayWidth;
        p.SavedDisplayHeight = d->DisplayHeight;
        // Everything to be restored is read before the switch; afterwards SDL would report the
        // desktop's size. If the switch fails, Fullscreen stays false and the saved values are not
        // used.
        SDL_GetWindowSize(p.Window, &p.SavedWindow.w, &p.SavedWindow.h);
        SDL_GetWindowPosition(p.Window, &p.SavedWindow.x, &p.SavedWindow.y);
        if (SDL_SetWindowFullscreen(p.Window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return;
        p.Fullscreen = true;
        int w = 0, h = 0;
        SDL_GetWindowSize(p.Window, &w, &h);
        const uint64_t sw = d->DisplayWidth ? d->DisplayWidth : 1,
                       sh = d->DisplayHeight ? d->DisplayHeight : 1;
        // Fits to the width first, then to the height if that is too tall. For 640x480 on
        // 1920x1080 the first try is 1920x1440, so it becomes 1440x1080, centred at x 240. The
        // products are 64-bit so that they cannot overflow.
        uint32_t fw = uint32_t(w), fh = uint32_t(uint64_t(w) * sh / sw);
        if (fh > uint32_t(h)) {
            fh = uint32_t(h);
            fw = uint32_t(uint64_t(h) * sw / sh);
        }
        // A display style that cannot stretch refuses the size; the video then keeps its former
        // size and is centred below.
        if (!SetDisplaySize(d, fw, fh))
            SetDisplaySize(d, p.SavedDisplayWidth, p.SavedDisplayHeight);
        p.VideoX = (w - int32_t(d->DisplayWidth)) / 2;
        p.VideoY = (h - int32_t(d->DisplayHeight)) / 2;
    } else {
        LeaveFullscreen(p);
        SetDisplaySize(d, p.SavedDisplayWidth, p.SavedDisplayHeight);
        p.VideoX = p.SavedVideoX;
        p.VideoY = p.SavedVideoY;
    }
    SetVideoPosition(d, p.VideoX, p.VideoY);
    // Forces Repaint to blacken the surroundings, whose shape has just changed, even before the
    // first play step.
    p.NoBlackFill = false;
    Repaint(p);
}

void Key(Player &p, const SDL_KeyboardEvent &key) {
    const uint32_t off = uint32_t(p.Settings.DisabledControls);
    const bool repeat = key.repeat != 0;
    switch (key.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        // Leaves UserPaused as it is, unlike Space; PlayStep relies on that for single steps.
        if (!(off & ControlPause)) PauseMovie(p.CurrentMovie, 0);
        return;
    case SDLK_SPACE:
        if ((off & ControlPause) || repeat) return;
        p.UserPaused = ~p.UserPaused;
        PauseMovie(p.CurrentMovie, p.UserPaused);
        return;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD:
        // Only marks the movie as finished; IdlePass acts on it once ShouldWait returns 0.
        if (!(off & ControlSkip) && !p.EndCardShowing && !repeat) p.MovieDone = true;
        return;
    case SDLK_ESCAPE:
        if (!(off & ControlQuit) && !repeat) Escape(p);
        return;
    default:
        break;
    }
    // Pausing and quitting above also work during the end card; the controls below need a real
    // movie.
    if (p.EndCardShowing || !p.CurrentMovie) return;
    switch (key.keysym.sym) {
    case SDLK_LEFT:
    case SDLK_RIGHT:
        if (!(off & ControlSkip)) {
            // Repeats are accepted, so holding the key keeps seeking in steps of 5000 ms. The full
            // redraw is needed because the picture jumps to an unrelated frame.
            p.Extras.Seek(p.CurrentMovie, key.keysym.sym == SDLK_RIGHT ? 5000 : -5000,
                          p.UserPaused != 0);
            p.FullRedraw = true;
        }
        break;
    case SDLK_f:
        if (!repeat) ToggleFullscreen(p);
        break;
    case SDLK_m:
        if (!repeat) p.Extras.ToggleMute(p.CurrentMovie);
        break;
    case SDLK_s:
        if (!repeat) {
            p.Extras.Screenshot(p.CurrentMovie);
            p.FullRedraw = true;
        }
        break;
    default:
        break;
    }
}

void WindowEvent(Player &p, const SDL_WindowEvent &w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // Passes UserPaused rather than 0, so that a movie the user paused stays paused when focus
        // returns.
        if (!p.Settings.IgnoreFocus) PauseMovie(p.CurrentMovie, p.UserPaused);
        p.HasFocus = true;
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (!p.Settings.IgnoreFocus) PauseMovie(p.CurrentMovie, 1);
        p.HasFocus = false;
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        Repaint(p);
        break;
    case SDL_WINDOWEVENT_MOVED:
        // Keeps the video where the display buffer can show it.
        if (p.CurrentDisplay) FollowWindowMove(p.CurrentDisplay, p.VideoX, p.VideoY);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // During the end card, or after Escape, the summary has already been taken and must not be
        // overwritten.
        if (!p.EndCardShowing && !p.QuitState) GetSummary(p.CurrentMovie, &p.Summary);
        DestroyPlayerWindow(p);
        break;
    default:
        break;
    }
}

void Dispatch(Player &p, const SDL_Event &e) {
    switch (e.type) {
    case SDL_QUIT:
        // Ours after the window went, or a signal / the window manager: then
        // end like Escape during the end card, with the playback so far.
        if (!p.Destroying && !p.EndCardShowing && !p.QuitState)
            GetSummary(p.CurrentMovie, &p.Summary);
        p.Destroying = true;
        p.Quit = true;
        break;
    case SDL_WINDOWEVENT:
        // Events of other windows in the process must not pause or close the player.
        if (e.window.windowID == SDL_GetWindowID(p.Window)) WindowEvent(p, e.window);
        break;
    case SDL_KEYDOWN:
        if (!p.Destroying) Key(p, e.key);
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && p.EndCardShowing && !p.Destroying)
            OpenMakerPage();
        break;
    default:
        break;
    }
}

// ---- loop ----------------------------------------------------------------------

uint32_t SleepMs(uint32_t ms) {
    const uint32_t start = EngineClock();
    SDL_Delay(ms);
    // Returns the measured time, since SDL_Delay may sleep longer than asked. The unsigned
    // difference stays right when the clock wraps.
    return EngineClock() - start;
}

void IdlePass(Player &p) {
    const uint32_t wait = ShouldWait(p.CurrentMovie);
    bool waiting = true;
    // QuitState 1 overrides the engine's wait, so Escape takes effect at once and not when the
    // next frame is due.
    if ((wait == 0 || p.QuitState == 1) && !p.Destroying) {
        waiting = false;
        if (p.MovieDone || p.QuitState == 1) {
            p.MovieDone = false;
            p.QuitState = 0;
            PauseMovie(p.CurrentMovie, 1);
            if (p.Names.HasMore()) {
                NextMovie(p);
            } else if (--p.Settings.ListLoopCount != 0) {
                // ListLoopCount counts passes through the whole list: with 2, the first end leaves
                // 1 and restarts the names, and the second leaves 0 and brings the end card.
                p.Names.Restore();
                NextMovie(p);
            } else {
                ShowEndCard(p);
                // Draws the card in this same pass, without first asking ShouldWait about it.
                PlayStep(p);
            }
        } else {
            waiting = !PlayStep(p);
        }
    }
    const bool resting = p.UserPaused || (!p.HasFocus && !p.Settings.IgnoreFocus);
    // A pass that showed nothing new counts as waiting, which lets the budget sleep through
    // SleepMs instead of spinning.
    p.Budget.Pass(waiting, resting, SleepMs);
    // The signed difference keeps the deadline test right across a wrap of the 32-bit clock.
    if (p.EndCardShowing && !p.Destroying &&
        (int32_t(EngineClock() - p.EndCardUntil) > 0 || !p.CurrentMovie || p.QuitState == 2))
        DestroyPlayerWindow(p);
}

void Exit(Player &p) {
    std::string summary;
    if (p.Settings.ShowSummary) {
        SummaryDisplay display{DisplayStyleName(p.CurrentDisplay), 0, 0, 0};
        if (p.CurrentDisplay) {
            display.ScreenWidth = p.CurrentDisplay->ScreenWidth;
            display.ScreenHeight = p.CurrentDisplay->ScreenHeight;
            display.ScreenBits = p.CurrentDisplay->DisplayBits;
        }
        // The text is built while the display buffer still exists, but shown only after the movie
        // and buffers are closed.
        summary = SummaryText(p.Summary, display);
    }
    CloseCurrentMovie(p);
    CloseDisplayBuffer(p.CurrentDisplay);
    CloseDisplayBuffer(p.PreviousDisplay);
    p.CurrentDisplay = p.PreviousDisplay = nullptr;
    if (!summary.empty()) {
        SDL_PumpEvents();
        SDL_Delay(10);
        ShowMessageBox(SummaryTitle, summary.c_str(), BoxKind::Information, nullptr);
    }
}

int Run(Player &p, int argc, const char *const *argv) {
    // --help and --version print and leave; they need no display.
    bool textOnly = false;
    // The search stops at "--", so a movie named --help after it does not count as the option.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        textOnly |= std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "--version") == 0;
    if (!textOnly && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        ShowMessageBox("Windows", "Error creating window.", BoxKind::Error, nullptr);
        return 1;
    }
    int32_t desktopW = 0, desktopH = 0;
    if (!textOnly) DesktopBounds(nullptr, &desktopW, &desktopH);
    int exitCode = 0;
    if (!StartCommandLine(argc, argv, desktopW, desktopH, p.Settings, p.Names, &exitCode))
        return exitCode;

    // One reference to the GL library for the whole process, so that
    // destroying the window does not unload the driver (and reload it for
    // the next window); drivers without GL refuse, which is fine.
    static const bool glHeld = SDL_GL_LoadLibrary(nullptr) == 0;
    (void)glHeld;
    p.Window = CreatePlayerWindow(p.Settings);
    if (!p.Window) {
        ShowMessageBox("Windows", "Error creating window.", BoxKind::Error, nullptr);
        return 1;
    }
    if (p.Settings.HideCursor) {
        p.BlankCursor = MakeBlankCursor();
        if (p.BlankCursor) SDL_SetCursor(p.BlankCursor);
    }
    // If the font does not open, the band sizes stay 0 and no room is reserved for statistics.
    if (p.Font.Open()) p.Font.Measure(StatsSampleLine, &p.BandWidth, &p.BandHeight);
    SetSoundSystem(p.Settings.UseWaveOut ? GetWaveOutSystem : GetMixingSystem, nullptr);

    std::string name;
    const bool haveName = TakeFirstName(p.Names, p.Settings, name);
    if (!haveName || !StartMovie(p, name)) {
        // StartMovie destroys the window itself when it fails, so only the missing name is handled
        // here.
        if (!haveName) DestroyPlayerWindow(p);
    } else {
        while (!p.Quit) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) Dispatch(p, e);
            // Quit is checked after the events and again after the pass, so no step runs and the
            // hook is not called once the player is ending.
            if (p.Quit) break;
            IdlePass(p);
            if (p.Quit) break;
            if (p.Hooks && p.Hooks->Pass) {
                const PlayerView view{p.Window,          p.CurrentMovie, p.EndCardShowing,
                                      p.UserPaused != 0, p.HasFocus,     p.MoviesStarted,
                                      p.DisplaysOpened,  p.FramesShown};
                p.Hooks->Pass(p.Hooks->Context, view);
            }
        }
        if (p.ExitCode == 0) Exit(p);
    }
    return p.ExitCode;
}

} // namespace

int RunPlayer(int argc, const char *const *argv, const PlayerHooks *hooks) {
    Player p;
    p.Hooks = hooks;
    const int code = Run(p, argc, argv);
    CloseCurrentMovie(p);
    // After a normal end Exit has already closed these and cleared the fields; after an error this
    // is where they are released. They go before the window they draw into.
    CloseDisplayBuffer(p.CurrentDisplay);
    CloseDisplayBuffer(p.PreviousDisplay);
    p.Font.Close();
    if (p.Window) SDL_DestroyWindow(p.Window);
    if (p.BlankCursor) SDL_FreeCursor(p.BlankCursor);
    // Error paths leave the loop without reading the SDL_QUIT they queued. Left in the queue, it
    // would end the next RunPlayer call in this process at once.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return code;
}

} // namespace velk
