/* Helpers for the player's end-to-end tests: movies made by velkenc's test
 * pattern, the player run in-process (headless SDL drivers, a private
 * profile folder, a disk audio file) with a script called once per loop
 * pass, and SDL events pushed as a user's keys and focus changes would
 * arrive. */
#ifndef VELK_TESTS_VELKPLAY_PLAYER_HARNESS_H
#define VELK_TESTS_VELKPLAY_PLAYER_HARNESS_H

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "velk/movie.h"
#include "velkplay/player.h"

namespace velk::test {

/* A movie of the moving test pattern with its tone, made once per name. */
inline std::string TestMovie(const std::string &name, uint32_t width, uint32_t height,
                             uint32_t frames) {
    const std::string path = testtools::TempPath(name + ".vlk");
    if (access(path.c_str(), F_OK) != 0) {
        const std::string args = "--test-pattern=" + std::to_string(width) + "x" +
                                 std::to_string(height) + "," + std::to_string(frames) +
                                 " --preset fast --quiet -o " + path;
        EXPECT_EQ(testtools::RunTool("velkenc", args), 0) << args;
    }
    return path;
}

/* Environment of a headless run: offscreen video, sound into a file, a
 * profile folder of its own. */
inline void HeadlessEnvironment() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", testtools::TempPath("audio.raw").c_str(), 1);
    setenv("XDG_CONFIG_HOME", testtools::TempPath("config").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

using Script = std::function<void(const PlayerView &)>;

/* Runs the player in-process with args (without the program name); env
 * ("NAME=value") is set on top of the headless environment. */
inline int PlayInProcess(const std::vector<std::string> &args, Script script = {},
                         const std::vector<std::string> &env = {}) {
    HeadlessEnvironment();
    for (const std::string &e : env) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<const char *> argv{"velkplay"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    PlayerHooks hooks;
    hooks.Context = &script;
    hooks.Pass = [](void *context, const PlayerView &view) {
        auto *s = static_cast<Script *>(context);
        if (*s) (*s)(view);
    };
    return RunPlayer(int(argv.size()), argv.data(), &hooks);
}

inline void PushKey(SDL_Window *window, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window ? SDL_GetWindowID(window) : 0;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

inline void PushWindowEvent(SDL_Window *window, Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(window);
    e.window.event = event;
    SDL_PushEvent(&e);
}

/* Milliseconds since the first call. */
inline uint32_t Now() {
    return EngineClock();
}

} // namespace velk::test

#endif
