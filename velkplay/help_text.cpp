/*
 * Builds the help text from two constant tables on first use and keeps it for the life of the
 * process. BuildHelp writes the version and syntax lines, then passes each table with its length
 * to AddEntries, which appends the entries in table order. The tables produce text and nothing
 * else: editing an entry changes what the user reads, not which switches are accepted.
 */
#include "velkplay/command_line.h"

namespace velk {

namespace {

struct HelpEntry {
    const char *Form;
    // Slots an entry leaves out are null, and AddEntries takes the first null after slot 0 as the
    // end. Slot 0 is appended without a test, so it must be filled. /D## uses all six slots and
    // ends by the size check instead; a seventh line would not compile unless the array grows.
    const char *Lines[6]; /* further lines are indented below the first */
};

const HelpEntry kHelp[] = {
    {"/P", {"Preload the entire Velk video into memory."}},
    {"/L##", {"Loop the animation (just/L for infinite)."}},
    {"/F#.#", {"Use this frame rate (just /F for fast)."}},
    {"/T##", {"Play the specified sound track."}},
    {"/Z", {"Use waveOut instead of DirectSound for audio output."}},
    {"/S", {"Show the playback summary when finished."}},
    {"/X##", {"Specifies the X coordinate of the playback."}},
    {"/Y##", {"Specifies the Y coordinate of the playback."}},
    {"/W#.#",
     {"Stretch to this width in pixels (can be slow). Use negative numbers for",
      "scaling (i.e. for 2x, use '/w-2').  For full screen, use -1 ('/w-1')."}},
    {"/H#.#", {"Stretch to this height in pixels (can be slow)."}},
    {"/R", {"Fill the screen with a black background."}},
    {"/C", {"Hide the cursor when in the Velk window."}},
    {"/M##", {"Simulate this read speed (in bytes/second)."}},
    {"/E##", {"Specified the amount of memory for read buffering."}},
    {"/G", {"Don't load the read buffer when opening the Velk (faster opening)."}},
    {"/K", {"Do not use multi-threaded device reading."}},
    {"/U##", {"Disable controls: 1=pause, 2=skip, 4=quit."}},
    {"/N", {"Never skip frames when falling behind."}},
    {"/Q", {"Show run-time playback statistics."}},
    {"/J", {"Don't pause the video when the focus is lost."}},
    {"/I#", {"Window style: 0=normal, 1=no caption, 2=nothing.  Add 100 for always-on-top."}},
    {"/A##",
     {"Display options: 1=2x height doubled, 2=2x height interlaced, 3=2x width doubled,",
      "4=2x width and height interlaced, 5=2x width and height doubled,",
      "6=1x height interlaced, 7=force none. Add 100 for grayscale."}},
    {"/D##",
     {"Display resolution: 1=320x200, 2=320x240, 3=320x400, 4=400x300, 5=480x360,",
      "6=512x384, 7=640x400, 8=640x480, 9=800x600, 10=960x720, 11=1024x768,",
      "12=1152x864, 13=1280x1024. To set the color depth, add: 0 for 16-bit,",
      "100 for 24-bit, 200 for 32-bit, 300 for 8-bit, 400 for at least",
      "high-color (16, 32, then 24), 500 to try true-color (32, 24, then 16),",
      "and 600 for true-color only (32, then 24)."}},
    {"/B##",
     {"Blitting style: 0=Automatic, 1=DirectDraw primary display (best quality,",
      "very fast), 2=DIBSection (best quality, most compatible), 3=YV12 overlay,",
      "4=YUY2 overlay, 5=UYVY overlay, 6=YV12 off-screen, 7=YUY2 off-screen,",
      "8=UYVY off-screen, 9=DirectDraw RGB video memory off-screen,",
      "10=DirectDraw RGB system memory off-screen."}},
};

/* The keys, after the switches. */
const HelpEntry kKeys[] = {
    {"Space", {"Pause and resume (/U1 disables it)."}},
    {"Enter", {"Show one more frame while paused (/U1)."}},
    {".", {"Go on to the next movie (/U2)."}},
    {"Escape", {"End the list; a second Escape closes the end card (/U4)."}},
    {"Left/Right", {"Seek 5 seconds back or forward (/U2)."}},
    {"f", {"Full screen on the desktop's resolution, and back."}},
    {"m", {"Mute and unmute."}},
    {"s", {"Save the shown frame as a PNG beside the movie."}},
};

// The entry for /W#.# becomes two text lines: the form, a tab, a dash and slot 0, then slot 1
// behind its own indent; slot 2 is null and ends the loop.
void AddEntries(std::string &text, const HelpEntry *entries, size_t count) {
    for (size_t k = 0; k < count; k++) {
        const HelpEntry &e = entries[k];
        text += "    ";
        text += e.Form;
        text += "\t- ";
        text += e.Lines[0];
        text += "\n";
        for (size_t i = 1; i < std::size(e.Lines) && e.Lines[i]; i++) {
            text += "    \t    ";
            text += e.Lines[i];
            text += "\n";
        }
    }
}

std::string BuildHelp() {
    std::string text = std::string(PlayerVersionText) + "\n";
    text += "  SYNTAX: VelkPlay <Velk1 Velk2 ...> [/Switches]:\n";
    // The count travels separately because the array reaches AddEntries as a bare pointer.
    AddEntries(text, kHelp, std::size(kHelp));
    text += "  KEYS:\n";
    AddEntries(text, kKeys, std::size(kKeys));
    return text;
}

} // namespace

const std::string &HelpText() {
    // Initialised on the first call, by one thread only if several arrive together. The string is
    // not changed afterwards, so c_str() pointers taken from it stay valid until static objects
    // are destroyed at exit.
    static const std::string text = BuildHelp();
    return text;
}

} // namespace velk
