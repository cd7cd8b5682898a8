/* Fuzzes the player's command line: the input holds a stored line, a
 * profile text and the arguments, separated by NUL bytes; the line is built,
 * its switches taken, its names taken and classified, and the display size
 * resolved against a movie whose size comes from the input too. */
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velkplay/command_line.h"
#include "velkplay/movie_names.h"
#include "velkplay/player_settings.h"

namespace {
std::string g_profile;
std::string Profile(void *) {
    return g_profile;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    if (parts[0].size() > 511) parts[0].resize(511);
    g_profile = parts.size() > 1 ? parts[1] : "";
    std::vector<const char *> argv{"velkplay"};
    for (size_t i = 2; i < parts.size(); i++) argv.push_back(parts[i].c_str());

    std::string buffer;
    if (velk::BuildCommandLine(parts[0], int(argv.size()), argv.data(), buffer) !=
        velk::LineStatus::Ok)
        return 0;
    velk::PlayerSettings s;
    const velk::LineStatus status = velk::ParseSwitches(buffer, s, 1920, 1080, Profile);
    if (buffer.size() > velk::CommandBufferCapacity + 1 + 256) __builtin_trap();
    if (status != velk::LineStatus::Ok) return 0;

    velk::NameList names{buffer, {}};
    std::string name;
    for (bool more = velk::TakeFirstName(names, s, name); more; more = names.Take(name))
        velk::ClassifyName(name);

    Movie movie{};
    movie.Width = 1 + (size ? data[0] : 0) * 3;
    movie.Height = 1 + (size > 1 ? data[1] : 0) * 2;
    movie.Flags = (size > 2 ? data[2] & 7u : 0u) << ScaleModeShift;
    const velk::DisplaySize d = velk::ResolveDisplaySize(s, &movie);
    if (d.Width == 0 || d.Height == 0) __builtin_trap();
    return 0;
}
