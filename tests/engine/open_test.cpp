/*
 * Opens small generated movies and checks the record that results, the frames it delivers, and the
 * message and input close when an open fails. A fixture builds the bytes, which go to a temporary
 * file or stay in memory; a test then sets its presets, opens, steps with GotoFrame and closes.
 * The presets are process-wide and used up by opens, so they are set again before an open that
 * needs them. Wrapper drivers let the file driver fill the callbacks, then replace some with
 * counting or logging ones that forward. Tests with sound share one scripted back end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/file_input.h"
#include "engine/movie_fixture.h"
#include "engine/worker.h"
#include "fake_sound.h"
#include "velk/movie.h"

namespace {

using namespace velk;
using test::Bytes;
using test::MovieFixture;
using test::TempFile;

/* An input open function around the file driver that counts closes, so
 * tests can see that every failed open closed its input. */
uint32_t g_closes = 0;
// The file driver's own Close, saved by CountingOpen before it installs CountingClose, which
// forwards to it. One global is enough because each counted open goes through the same file
// driver.
IOCloseFn g_fileClose = nullptr;
void CountingClose(IODriver *io) {
    g_closes++;
    g_fileClose(io);
}
// OpenFileInput has to run first, since it fills the callbacks that are saved and replaced here.
// When it fails, nothing is installed and no close is counted.
uint32_t CountingOpen(IODriver *io, const void *source, uint32_t flags) {
    if (!OpenFileInput(io, source, flags)) return 0;
    g_fileClose = io->Close;
    io->Close = CountingClose;
    return 1;
}

// Clears the counter before opening, so g_closes covers this open and whatever is closed after it
// until the next call. The input function is set each time because an open consumes it.
Movie *OpenCounted(const char *path, uint32_t flags = 0) {
    g_closes = 0;
    SetInputOpen(CountingOpen);
    return OpenMovie(path, flags | UseInputOpen);
}

// Packet i holds test::PatternPacket(i, size), which is what ExpectFrame compares with. The
// default of 4 frames of 100 bytes is what the damaged indexes in the failure test are computed
// from.
MovieFixture Simple(uint32_t frames = 4, uint32_t size = 100) {
    MovieFixture f;
    f.AddFrames(frames, size);
    return f;
}

// The size is asserted before the bytes are compared, so a wrong FrameDataSize stops the helper
// before the contents are read. A failed ASSERT leaves this helper but not the calling test, which
// goes on with its next statement.
void ExpectFrame(Movie *m, uint32_t frame, const Bytes &packet) {
    GotoFrame(m, frame);
    ASSERT_EQ(m->CurrentFrame, frame);
    ASSERT_EQ(m->FrameDataSize, packet.size());
    EXPECT_EQ(Bytes(m->FrameData, m->FrameData + packet.size()), packet) << "frame " << frame;
    /* Preloaded packets are followed by the next packet; the last by slack. */
    if (!m->PreloadedData || frame == m->FrameCount) {
        // The four bytes after a packet must be zero. A preloaded movie is checked at its last
        // frame alone, because earlier packets run straight into the next one.
        const uint8_t zeros[4] = {};
        EXPECT_EQ(std::memcmp(m->FrameData + packet.size(), zeros, 4), 0)
            << "slack after " << frame;
    }
}

// Each case damages a fresh copy of a valid movie in one way, so the message can be traced to that
// damage. A close count of 1 rules out both an input left open and one closed twice.
TEST(OpenMovie, FailuresReportTheirMessageAndCloseTheInput) {
    struct Case {
        const char *Name;
        void (*Damage)(MovieFixture &);
        const char *Message;
    } cases[] = {
        {"bad magic", [](MovieFixture &f) { f.Magic = "VLKx"; }, ErrorNotVelk},
        {"bad signature", [](MovieFixture &f) { f.Magic = "RIFF"; }, ErrorNotVelk},
        {"no frames", [](MovieFixture &f) { f.OverrideFrameCount = 0; }, ErrorNoFrames},
        {"index shorter than the frames", [](MovieFixture &f) { f.OverrideFrameCount = 5; },
         ErrorNotVelk},
        {"decreasing index",
         [](MovieFixture &f) {
             // Four frames need five entries, the last being the end of the data. Here the third
             // entry lies 100 bytes before the second while the last is still the true end, first
             // + 400, so the order is the one thing wrong.
             const uint32_t first = f.FirstPacketOffset();
             f.Index = {first, first + 200, first + 100, first + 400, first + 400};
         },
         ErrorNotVelk},
        {"index beyond the stream",
         [](MovieFixture &f) {
             // The data ends at first + 400. An overshoot of 1 would vanish when bit 0 is masked
             // off, leaving 400 again, so 402 is the smallest end that really lies beyond the
             // stream.
             const uint32_t first = f.FirstPacketOffset();
             f.Index = {first, first + 100, first + 200, first + 300,
                        first + 402}; /* bit 0 is the key bit */
         },
         ErrorNotVelk},
        {"index itself beyond the stream",
         [](MovieFixture &f) { f.OverrideIndexEntryCount = 1000000; }, ErrorNotVelk},
        {"huge frame", [](MovieFixture &f) { f.Width = f.Height = 0x7FFFFFFF; }, ErrorOutOfMemory},
    };
    for (const Case &c : cases) {
        MovieFixture f = Simple();
        c.Damage(f);
        TempFile file(f.Build());
        EXPECT_EQ(OpenCounted(file.Path()), nullptr) << c.Name;
        EXPECT_STREQ(LastError(), c.Message) << c.Name;
        EXPECT_EQ(g_closes, 1u) << c.Name;
    }
}

TEST(OpenMovie, InputOpenFailures) {
    EXPECT_EQ(OpenMovie("/nonexistent/velk/movie.vlk", 0), nullptr);
    EXPECT_STREQ(LastError(), ErrorOpeningFile);
    /* A failing input open function may leave its own message. */
    SetInputOpen([](IODriver *, const void *, uint32_t) -> uint32_t {
        velk::SetLastError("Device not ready.");
        return 0;
    });
    EXPECT_EQ(OpenMovie("x", UseInputOpen), nullptr);
    EXPECT_STREQ(LastError(), "Device not ready.");
    // This function fails without a message, so the general one must appear; the "Device not
    // ready." of the open before must not be carried over.
    SetInputOpen([](IODriver *, const void *, uint32_t) -> uint32_t { return 0; });
    EXPECT_EQ(OpenMovie("x", UseInputOpen), nullptr);
    EXPECT_STREQ(LastError(), ErrorOpeningFile);
    /* The preset is consumed by every open, so this one uses the file driver. */
    TempFile file(Simple().Build());
    // The failing function is set but the open does not ask for it. That open succeeds through the
    // file driver and still clears the preset, which is why the following open with UseInputOpen
    // succeeds too.
    SetInputOpen([](IODriver *, const void *, uint32_t) -> uint32_t { return 0; });
    Movie *m = OpenMovie(file.Path(), 0);
    ASSERT_NE(m, nullptr);
    CloseMovie(m);
    Movie *n = OpenMovie(file.Path(), UseInputOpen);
    ASSERT_NE(n, nullptr) << "preset cleared by the open without the flag";
    CloseMovie(n);
    EXPECT_STREQ(LastError(), "");
}

TEST(OpenMovie, ShortAndEmptyFilesAreNotVelkFiles) {
    // All three are shorter than the 44-byte header: nothing at all, a partial magic, and a whole
    // magic followed by a size field.
    const Bytes cases[] = {{}, {'V', 'L', 'K'}, {'V', 'L', 'K', 'i', 1, 0, 0, 0}};
    for (const Bytes &bytes : cases) {
        TempFile file(bytes);
        EXPECT_EQ(OpenCounted(file.Path()), nullptr);
        EXPECT_EQ(g_closes, 1u);
        // Either message is accepted, because a file that ends after a good magic passes the first
        // check and fails later, on a frame count that was not read.
        EXPECT_TRUE(std::string(LastError()) == ErrorNotVelk ||
                    std::string(LastError()) == ErrorNoFrames)
            << LastError();
    }
}

// Uses odd dimensions and a fractional rate so that rounding shows in the derived fields; a movie
// of 32 by 16 at 30/1 would hide a missing round-up.
TEST(OpenMovie, RecordAfterOpen) {
    MovieFixture f = Simple(5, 100);
    f.Width = 33;
    f.Height = 17;
    f.Revision = 'h';
    f.RateNumerator = 60000;
    f.RateDenominator = 1001;
    f.HeaderFlags = HeaderFlagGrayscale;
    const Bytes bytes = f.Build();
    TempFile file(bytes);
    Movie *m = OpenMovie(file.Path(), NoThreads | 0x5 /* low bits pass through */);
    ASSERT_NE(m, nullptr) << LastError();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 32, 0u);
    EXPECT_EQ(m->Width, 33u);
    EXPECT_EQ(m->Height, 17u);
    EXPECT_EQ(m->FileWidth, 33u);
    EXPECT_EQ(m->FrameCount, 5u);
    // DataSize leaves out the first 8 bytes of the file. Here the file has 44 + 6 * 4 + 500 = 568
    // bytes, so DataSize is 560.
    EXPECT_EQ(m->DataSize, bytes.size() - 8);
    /* Preload: the buffer asked for by the peak rate covers the whole movie. */
    EXPECT_EQ(m->Flags, NoThreads | 0x5u | RevisionPreI | Grayscale | Preload);
    // Half of 33 rounds up to 17 and then to a multiple of 8, giving 24; half of 17 becomes 9 and
    // then 16. The luma plane is twice that in each direction, 48 by 32.
    EXPECT_EQ(m->ChromaWidth, 24u);
    EXPECT_EQ(m->ChromaHeight, 16u);
    EXPECT_EQ(m->LumaPitch, 48u);
    EXPECT_EQ(m->LumaRows, 32u);
    // One block covers 8 by 8 chroma samples, or 16 by 16 luma samples: 24 / 8 = 3 across and 16 /
    // 8 = 2 down make 6.
    EXPECT_EQ(m->BlockCount, 6u);
    // 60000 / 1001 is about 59.94 frames a second, rounded up to 60 entries. HistoryBytes is 4
    // bytes for all but one of them, 59 * 4 = 236.
    EXPECT_EQ(m->HistoryLength, 60u);
    EXPECT_EQ(m->HistoryBytes, 236u);
    // Two frame times in milliseconds at 1000 each: 2002000 / 60000 is 33.37, cut to 33 by the
    // integer division.
    EXPECT_EQ(m->LateThreshold, 2000u * 1001 / 60000);
    EXPECT_EQ(m->CurrentFrame, 1u);
    EXPECT_EQ(m->FramesDecoded, 0u);
    EXPECT_EQ(m->LastDecodedFrame, 0u);
    EXPECT_EQ(m->DecodeVideo, 1u);
    EXPECT_EQ(m->PlayingTrackCount, 0u);
    // Both frame buffers hold a 48 * 32 luma plane and two 24 * 16 chroma planes, 2304 bytes each.
    // The total must exceed their 4608 because the record is counted as well.
    EXPECT_GT(m->MemoryUsed, 2u * (48 * 32 + 2 * 24 * 16));
    // Five frames are less than the 60-frame window, so the average of 100 bytes a frame is scaled
    // to a full second: 6000 bytes.
    EXPECT_EQ(m->PeakRate, 5u * 100 * 60 / 5); /* no full window: average scaled */
    EXPECT_NE(m->FrameBuffers[0], m->FrameBuffers[1]);
    EXPECT_EQ(m->AlphaBuffers[0], nullptr); /* no WantAlpha */
    for (uint32_t i = 0; i < BundleBufferCount; i++)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->BundleBuffers[i]) % 32, 0u);
    /* frame buffers start zeroed */
    const uint32_t frameBytes = 48 * 32 + 2 * 24 * 16;
    for (int b = 0; b < 2; b++)
        for (uint32_t i = 0; i < frameBytes; i++)
            ASSERT_EQ(m->FrameBuffers[b][i], 0) << b << ":" << i;
    // The bound is inclusive on purpose: the map has one entry beyond the 6 blocks, and that one
    // has to start at zero too.
    for (uint32_t i = 0; i <= m->BlockCount; i++) EXPECT_EQ(m->BlockMap[i], 0);
    // The order steps forward, skips ahead and goes back twice, so a packet that loads correctly
    // only in sequence would be noticed.
    for (uint32_t frame : {1u, 2u, 5u, 3u, 1u})
        ExpectFrame(m, frame, test::PatternPacket(frame, 100));
    CloseMovie(m);
}

// GotoFrame clamps its argument to 1..FrameCount instead of failing: 0 becomes 1 and 99 becomes 3.
// LastFrame takes the frame that was current before the call, so it is 1 after the first step and
// 2 after the second.
TEST(OpenMovie, FrameZeroAndFramesPastTheEnd) {
    TempFile file(Simple(3, 40).Build());
    Movie *m = OpenMovie(file.Path(), NoThreads);
    ASSERT_NE(m, nullptr);
    GotoFrame(m, 2);
    EXPECT_EQ(m->LastFrame, 1u);
    GotoFrame(m, 0);
    EXPECT_EQ(m->CurrentFrame, 1u);
    EXPECT_EQ(m->LastFrame, 2u);
    GotoFrame(m, 99);
    EXPECT_EQ(m->CurrentFrame, 3u);
    CloseMovie(m);
}

// Alpha needs both the file's flag and the caller's WantAlpha. The KeysOnly cases also cover
// buffer sharing: when every frame is a key frame, both buffer pointers are the same.
TEST(OpenMovie, AlphaPlanesOnlyWhenWantedAndPresent) {
    struct Case {
        uint32_t HeaderFlags, OpenFlags;
        bool Alpha, KeysOnly;
    } cases[] = {
        {HeaderFlagAlpha, WantAlpha, true, false},
        {HeaderFlagAlpha, WantAlpha, true, true},
        {HeaderFlagAlpha, 0, false, false},
        {0, WantAlpha, false, false},
    };
    for (const Case &c : cases) {
        MovieFixture f;
        f.HeaderFlags = c.HeaderFlags;
        for (uint32_t i = 1; i <= 3; i++)
            f.AddFrame(test::PatternPacket(i, 20), c.KeysOnly || i == 1);
        TempFile file(f.Build());
        Movie *m = OpenMovie(file.Path(), c.OpenFlags | NoThreads);
        ASSERT_NE(m, nullptr);
        // The open clears WantAlpha when the file has no alpha, so after opening the flag tells
        // whether the planes exist, not what the caller asked for.
        EXPECT_EQ((m->Flags & WantAlpha) != 0, c.Alpha);
        EXPECT_EQ(m->AlphaBuffers[0] != nullptr, c.Alpha);
        EXPECT_EQ(m->FrameBuffers[0] == m->FrameBuffers[1], c.KeysOnly);
        if (c.Alpha) {
            EXPECT_EQ(m->AlphaBuffers[0] == m->AlphaBuffers[1], c.KeysOnly);
            for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(m->AlphaBuffers[1][i], 0);
        } else {
            EXPECT_EQ(m->AlphaBuffers[1], nullptr);
        }
        CloseMovie(m);
    }
}

// A nonzero mode from the caller wins over the file's, as with 3 over 2. An unknown mode counts as
// 0 wherever it comes from, and a caller's 7 does not fall back to the file's 2. Modes 1 and 2
// double the height, 3 the width, 4 and 5 both, and 6 changes neither.
TEST(OpenMovie, ScaleModeFromCallerOrFile) {
    struct Case {
        uint32_t Caller, File, Mode, Width, Height;
    } cases[] = {
        {0, 0, 0, 40, 30}, {1, 0, 1, 40, 60}, {2, 0, 2, 40, 60}, {3, 0, 3, 80, 30},
        {4, 0, 4, 80, 60}, {5, 0, 5, 80, 60}, {6, 0, 6, 40, 30}, {7, 2, 0, 40, 30},
        {0, 2, 2, 40, 60}, {0, 4, 4, 80, 60}, {3, 2, 3, 80, 30}, {0, 7, 0, 40, 30},
    };
    for (const Case &c : cases) {
        MovieFixture f = Simple(2, 10);
        f.Width = 40;
        f.Height = 30;
        f.HeaderFlags = c.File << ScaleModeShift;
        TempFile file(f.Build());
        Movie *m = OpenMovie(file.Path(), NoThreads | (c.Caller << ScaleModeShift));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ((m->Flags & ScaleModeMask) >> ScaleModeShift, c.Mode)
            << c.Caller << "/" << c.File;
        EXPECT_EQ(m->Width, c.Width) << c.Caller << "/" << c.File;
        EXPECT_EQ(m->Height, c.Height) << c.Caller << "/" << c.File;
        // The scaled size goes to Width and Height; FileHeight keeps the 30 rows of the stream.
        EXPECT_EQ(m->FileHeight, 30u);
        CloseMovie(m);
    }
}

TEST(OpenMovie, EmbeddedMovieAtAnOffsetWithTrailingBytes) {
    const MovieFixture f = Simple(12, 3000);
    // Filler with distinct values on both sides makes a read at the wrong base offset show up in
    // the packet comparison instead of matching by chance.
    const Bytes prefix(1000, 0xEE), suffix(512, 0xCC);
    TempFile file(f.Build(), prefix, suffix);
    const int fd = open(file.Path(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The open takes the handle's current position as the start of the movie, so this seek must
    // come before it.
    ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
    // With 3000-byte packets the third one ends at 9000 bytes of frame data, past the 8192 of the
    // ring, so playing in order already has to wrap or refill it.
    SetReadBufferSize(8192); /* a ring, not preloading */
    Movie *m = OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), FromHandle | UseReadBufferSize);
    ASSERT_NE(m, nullptr) << LastError();
    EXPECT_EQ(m->Input.BaseOffset, 1000u);
    EXPECT_EQ(m->PreloadedData, nullptr);
    for (uint32_t frame : {1u, 2u, 3u, 12u, 4u})
        ExpectFrame(m, frame, test::PatternPacket(frame, 3000));
    EXPECT_EQ(m->Input.ReadError, 0u);
    CloseMovie(m);
    // F_GETFD gives -1 for a closed descriptor. The check must stand between CloseMovie and the
    // test's own close.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's handle stays open";
    close(fd);
}

// The record points into the caller's image, so the vector must not be resized or destroyed while
// the movie is open. Growing it before the open is fine.
TEST(OpenMovie, FromMemoryReadsInPlaceAndNeverFreesTheImage) {
    MovieFixture f = Simple(4, 64);
    f.Tracks.push_back({1000, 8000, 3}); /* not played: no sound system needed */
    Bytes image = f.Build();
    image.resize(image.size() + 16); /* slack the decoder may read */
    const Bytes copy = image;
    Movie *m = OpenMovie(image.data(), FromMemory);
    ASSERT_NE(m, nullptr) << LastError();
    // The index follows the 44-byte header and three 4-byte table entries for the single track.
    // Comparing addresses shows that it was not copied.
    EXPECT_EQ(m->FrameIndex, reinterpret_cast<uint32_t *>(image.data() + 44 + 12));
    EXPECT_EQ(m->TrackId[0], 3u);
    EXPECT_EQ(m->PreloadedData, image.data() + f.FirstPacketOffset());
    EXPECT_EQ(m->ReadBuffer, nullptr);
    GotoFrame(m, 3);
    // Frame 3 starts after two packets of 64 bytes, again at an address inside the image.
    EXPECT_EQ(m->FrameData, image.data() + f.FirstPacketOffset() + 2 * 64);
    EXPECT_EQ(m->FrameDataSize, 64u);
    CloseMovie(m);
    // Reading the vector after CloseMovie also makes a sanitizer report an image that was freed by
    // the close.
    EXPECT_EQ(image, copy);
}

TEST(OpenMovie, LargeReadBufferRequestSwitchesToPreload) {
    /* DataSize 44 + 12 + ... ~ 20 frames of 1000 bytes; the preset decides. */
    /* DataSize 100440: preloading from 90396 bytes on; the peak rate
     * (30 frames) asks for 32768. */
    TempFile file(Simple(100, 1000).Build());
    // The limit of 90396 is nine tenths of DataSize. A request of 90112 is exactly 11 blocks of
    // 8192, so rounding leaves it below the limit and the movie keeps its ring.
    struct Case {
        uint32_t Flags;
        int32_t Request;
        bool Preloaded;
    } cases[] = {
        {UseReadBufferSize, 91000, true},  /* rounded to 92160 */
        {UseReadBufferSize, 90112, false}, /* just below */
        {UseReadBufferSize, 81920, false},
        {Preload, -1, true},
        {0, 95000, false}, /* preset not asked for */
    };
    for (const Case &c : cases) {
        SetReadBufferSize(c.Request);
        Movie *m = OpenCounted(file.Path(), c.Flags);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ((m->Flags & Preload) != 0, c.Preloaded) << c.Request;
        EXPECT_EQ(m->PreloadedData != nullptr, c.Preloaded);
        // A preloaded movie has no further use for its input, so the open itself closes it. This
        // must be checked before CloseMovie, which closes the input in the other cases.
        EXPECT_EQ(g_closes, c.Preloaded ? 1u : 0u) << "input closed during open";
        EXPECT_EQ(m->Input.ReadJob.RunFn == nullptr, c.Preloaded) << "no read job when preloaded";
        if (c.Preloaded) {
            EXPECT_EQ(m->ReadBufferSize, 0u);
        }
        for (uint32_t frame : {1u, 100u, 7u})
            ExpectFrame(m, frame, test::PatternPacket(frame, 1000));
        CloseMovie(m);
        // Puts the preset back to -1, the value for no request, so that a size not asked for by
        // its open cannot leak into a later test.
        SetReadBufferSize(-1);
    }
}

// A request is rounded up to blocks of 8192 bytes, so 8193 takes two. Zero is kept as zero, and
// the frames must load even without a ring.
TEST(OpenMovie, ReadBufferSizeRoundsUpToWholeBlocks) {
    TempFile file(Simple(40, 1000).Build());
    struct Case {
        int32_t Request;
        uint32_t Size;
    } cases[] = {{1, 8192}, {8192, 8192}, {8193, 16384}, {0, 0}};
    for (const Case &c : cases) {
        SetReadBufferSize(c.Request);
        Movie *m = OpenMovie(file.Path(), UseReadBufferSize | NoThreads);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->ReadBufferSize, c.Size) << c.Request;
        EXPECT_EQ(m->Input.BufferSize, c.Size) << c.Request;
        for (uint32_t frame : {1u, 2u, 40u, 3u})
            ExpectFrame(m, frame, test::PatternPacket(frame, 1000));
        CloseMovie(m);
    }
    /* consumed: the next open sizes from the peak rate (30 frames of 1000) */
    SetReadBufferSize(1);
    // This open uses up the request for 1 byte. Were it still set, the next open would get 8192
    // bytes; instead 30000 from the peak rate rounds up to 4 blocks, 32768.
    Movie *m = OpenMovie(file.Path(), UseReadBufferSize | NoThreads);
    CloseMovie(m);
    m = OpenMovie(file.Path(), UseReadBufferSize | NoThreads);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->PeakRate, 30000u);
    EXPECT_EQ(m->ReadBufferSize, 32768u);
    CloseMovie(m);
}

/* An input open function around the file driver that logs every ReadAt and
 * ReadFrame as (kind, frame, position, size): what open reads, and when. */
struct IoCall {
    char Kind; /* 'A' ReadAt, 'F' ReadFrame */
    // ReadAt has no frame argument, so its calls are logged with 0 here.
    uint32_t Frame;
    // May be IOContinue, meaning that the read goes on from where the last one ended. It is logged
    // as passed, not resolved to an offset.
    int64_t Position;
    uint32_t Size;
    bool operator==(const IoCall &) const = default;
};
// GoogleTest finds this overload by argument-dependent lookup and prints readable calls when the
// vectors differ. It is called from templates alone, hence maybe_unused.
[[maybe_unused]] void PrintTo(const IoCall &c, std::ostream *out) {
    *out << c.Kind << "(" << c.Frame << ", " << c.Position << ", " << c.Size << ")";
}
std::vector<IoCall> g_ioCalls;
IOReadAtFn g_fileReadAt = nullptr;
IOReadFrameFn g_fileReadFrame = nullptr;
// The call is logged before it is forwarded, so the list holds the size asked for even when fewer
// bytes arrive.
uint32_t LoggingReadAt(IODriver *io, int64_t position, void *destination, uint32_t size) {
    g_ioCalls.push_back({'A', 0, position, size});
    return g_fileReadAt(io, position, destination, size);
}
uint32_t LoggingReadFrame(IODriver *io, uint32_t frame, int64_t position, void *destination,
                          uint32_t size) {
    g_ioCalls.push_back({'F', frame, position, size});
    return g_fileReadFrame(io, frame, position, destination, size);
}
// Saves the file driver's two read callbacks before replacing them. Close and the rest stay the
// file driver's own.
uint32_t LoggingOpen(IODriver *io, const void *source, uint32_t flags) {
    if (!OpenFileInput(io, source, flags)) return 0;
    g_fileReadAt = io->ReadAt;
    g_fileReadFrame = io->ReadFrame;
    io->ReadAt = LoggingReadAt;
    io->ReadFrame = LoggingReadFrame;
    return 1;
}

// Fixes the exact sequence of reads: 44 header bytes, three tables of 4 bytes a track, then 4
// index entries for 3 frames. Without tracks the three table reads still happen, with size 0, so
// adding or merging a read in the open breaks this test.
TEST(OpenMovie, ReadsHeaderTablesIndexThenFrameOne) {
    struct Case {
        uint32_t Tracks;
        bool Preload;
    } cases[] = {{0, false}, {2, false}, {0, true}, {3, true}};
    for (const Case &c : cases) {
        MovieFixture f;
        for (uint32_t k = 0; k < c.Tracks; k++)
            f.Tracks.push_back({256, 8000 | TrackFormatMode0, k + 1});
        Bytes none;
        // A packet starts with one audio block for each track, even when there is no sound in it,
        // and the video follows.
        for (uint32_t k = 0; k < c.Tracks; k++) {
            const Bytes empty = test::NoAudio();
            none.insert(none.end(), empty.begin(), empty.end());
        }
        for (uint32_t i = 1; i <= 3; i++) {
            Bytes packet = none;
            /* 18000 bytes of frames: an 8192-byte ring, not a preload */
            const Bytes video = test::PatternPacket(i, 3000 * i);
            packet.insert(packet.end(), video.begin(), video.end());
            f.AddFrame(packet, i == 1);
        }
        const Bytes bytes = f.Build();
        TempFile file(bytes);
        g_ioCalls.clear();
        SetInputOpen(LoggingOpen);
        // Asking for the size of the whole file is above the preload limit, while 8192 is well
        // below it for 18000 bytes of frames.
        SetReadBufferSize(c.Preload ? int32_t(bytes.size()) : 8192);
        Movie *m = OpenMovie(file.Path(), UseInputOpen | UseReadBufferSize | NoThreads);
        ASSERT_NE(m, nullptr) << LastError();
        const uint32_t t = c.Tracks, first = f.FirstPacketOffset();
        // Everything after the index is frame data, which a preload fetches in a single read.
        const uint32_t frames = uint32_t(bytes.size()) - first;
        const std::vector<IoCall> expected = {
            {'A', 0, 0, 44},
            {'A', 0, IOContinue, 4 * t},
            {'A', 0, IOContinue, 4 * t},
            {'A', 0, IOContinue, 4 * t},
            {'A', 0, IOContinue, 4 * 4},
            /* the whole frame data when preloading, else frame 1's packet */
            {'F', 0, first, c.Preload ? frames : uint32_t(none.size() + 3000)},
        };
        EXPECT_EQ(g_ioCalls, expected) << c.Tracks << " tracks, preload " << c.Preload;
        EXPECT_EQ(m->PreloadedData != nullptr, c.Preload);
        CloseMovie(m);
    }
}

TEST(OpenMovie, FrameRatePresetIsUsedOnceAndOnlyWhenAsked) {
    TempFile file(Simple(2, 10).Build()); /* 30/1 */
    // An open without UseFrameRate ignores this preset but leaves it in place, unlike the input
    // function: the second open still finds 10/1 and uses it up.
    SetFrameRate(10, 1);
    Movie *m = OpenMovie(file.Path(), NoThreads);
    EXPECT_EQ(m->FrameRateNumerator, 30u);
    CloseMovie(m);
    m = OpenMovie(file.Path(), NoThreads | UseFrameRate);
    EXPECT_EQ(m->FrameRateNumerator, 10u);
    EXPECT_EQ(m->FrameRateDenominator, 1u);
    EXPECT_EQ(m->FileRateNumerator, 30u);
    EXPECT_EQ(m->HistoryLength, 30u) << "history follows the file's rate";
    // Two frame times at 10 frames a second: 2000 * 1 / 10 = 200 ms.
    EXPECT_EQ(m->LateThreshold, 200u);
    CloseMovie(m);
    m = OpenMovie(file.Path(), NoThreads | UseFrameRate);
    EXPECT_EQ(m->FrameRateNumerator, 30u) << "consumed";
    CloseMovie(m);
    // A numerator of 0 must not reach the division for LateThreshold, which then stays at the full
    // 2000 ms.
    SetFrameRate(0, 1); /* as fast as possible */
    m = OpenMovie(file.Path(), NoThreads | UseFrameRate);
    EXPECT_EQ(m->FrameRateNumerator, 0u);
    EXPECT_EQ(m->LateThreshold, 2000u);
    CloseMovie(m);
}

/* Tracks: ids 5, 0, 9, and one unplayable (no mode bit). */
MovieFixture WithTracks() {
    MovieFixture f;
    f.Tracks = {
        {1000, 22050 | TrackFormatMode0 | TrackFormat16Bit | TrackFormatStereo, 5},
        {3000, 11025 | TrackFormatMode1, 0},
        {256, 44100 | TrackFormatMode1 | TrackFormatMode0 | TrackFormat16Bit, 9},
        {500, 8000 | TrackFormat16Bit, 4},
    };
    // All four tracks need a block in each packet, including the one that cannot be played,
    // because the packet layout follows the file's tracks and not the selection.
    const Bytes none = test::NoAudio();
    for (uint32_t i = 1; i <= 40; i++)
        f.AddFrame(test::FramePacket({none, none, none, none}, test::PatternPacket(i, 30)), i == 1);
    return f;
}

// Can be called by every test in any order, since setting the same back end again is accepted
// after tracks were opened. The settings are reset because tests change them.
void UseScriptedSound() {
    ASSERT_TRUE(SetSoundSystem(test::ScriptedSoundGetter, nullptr));
    test::ScriptedSoundSettings() = test::ScriptedSoundConfig{};
}

TEST(OpenMovie, TrackSelectionFollowsThePresetOrder) {
    UseScriptedSound();
    TempFile file(WithTracks().Build());
    struct Case {
        std::vector<uint32_t> Ids;
        // Positions in the file's track list, not ids: id 9 is the third track, so it appears as
        // 2. Unknown ids such as 77 are dropped without failing the open.
        std::vector<uint32_t> Played;
    } cases[] = {
        {{9, 5, 0}, {2, 0, 1}},
        {{0}, {1}},
        {{77}, {}},
        {{4, 5}, {0}}, /* track 4 has no decoder mode: dropped, 5 moves up */
        {{}, {}},
    };
    for (const Case &c : cases) {
        // Set for each case because every open resets the list. An empty list with UseTracks plays
        // nothing, which differs from not passing the flag, where id 0 plays.
        SetSoundTracks(uint32_t(c.Ids.size()), c.Ids.data());
        Movie *m = OpenMovie(file.Path(), UseTracks | NoThreads | NoInitialFill);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->PlayingTrackCount, c.Played.size());
        for (size_t i = 0; i < c.Played.size(); i++) EXPECT_EQ(m->PlayingTracks[i], c.Played[i]);
        EXPECT_EQ(m->SoundRunning, c.Played.empty() ? 0u : 1u);
        EXPECT_EQ(m->SoundJob.RunFn != nullptr, !c.Played.empty());
        CloseMovie(m);
    }
    /* The list is reset after every open: without UseTracks, id 0 plays. */
    const uint32_t ids[] = {9};
    SetSoundTracks(1, ids);
    Movie *m = OpenMovie(file.Path(), NoThreads);
    ASSERT_EQ(m->PlayingTrackCount, 1u);
    EXPECT_EQ(m->PlayingTracks[0], 1u);
    CloseMovie(m);
    SetSoundTracks(1, ids);
    m = OpenMovie(file.Path(), UseTracks | NoThreads);
    CloseMovie(m);
    m = OpenMovie(file.Path(), UseTracks | NoThreads);
    ASSERT_EQ(m->PlayingTrackCount, 1u);
    EXPECT_EQ(m->PlayingTracks[0], 1u) << "consumed by the previous open";
    CloseMovie(m);
}

TEST(OpenMovie, PlayedTrackFields) {
    UseScriptedSound();
    test::ScriptedSoundSettings().DeviceLatencyMs = 50;
    TempFile file(WithTracks().Build()); /* 40 frames at 30/1 */
    // These ids are in file order, so track i and expected[i] line up by position as well as by
    // preset order.
    const uint32_t ids[] = {5, 0, 9};
    SetSoundTracks(3, ids);
    // Device rates scale by 15/30, so 22050 becomes 11025 and 44100 becomes 22050, while
    // LastFullFrame below still follows the file's 30.
    SetFrameRate(15, 1); /* half speed: device rates halve */
    Movie *m = OpenMovie(file.Path(), UseTracks | UseFrameRate | NoThreads);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->PlayingTrackCount, 3u);
    // Ring sizes round up to multiples of 256: 1000 to 1024 and 3000 to 3072. The prefill formula
    // gives 2 * 11025 * 2 * 700 / 1000 = 30870 for the first track, far above its ring, so the
    // ring size is what counts in all three rows.
    struct Expect {
        uint32_t Rate, Bits, Channels, RingSize, Convert8, Prefill;
    } expected[] = {
        /* prefill = channels*rate*2*(750-50)/1000, multiple of 4, at most RingSize */
        {11025, 16, 2, 1024, 0, 1024},
        {5513, 8, 1, 3072, 1, 3072}, /* 11025/2 = 5512.5 rounds to 5513 */
        {22050, 16, 1, 256, 0, 256}, /* both mode bits: mode 0, still playable */
    };
    for (uint32_t i = 0; i < 3; i++) {
        const AudioTrack &t = m->Tracks[i];
        EXPECT_EQ(t.DeviceRate, expected[i].Rate) << i;
        EXPECT_EQ(t.DeviceBits, expected[i].Bits) << i;
        EXPECT_EQ(t.DeviceChannels, expected[i].Channels) << i;
        EXPECT_EQ(t.RingSize, expected[i].RingSize) << i;
        EXPECT_EQ(t.Convert8, expected[i].Convert8) << i;
        EXPECT_EQ(t.PrefillBytes, expected[i].Prefill) << i;
        EXPECT_EQ(t.RingEnd - t.Ring, ptrdiff_t(t.RingSize));
        EXPECT_EQ(t.ReadPos, t.Ring);
        EXPECT_EQ(t.WritePos, t.Ring);
        EXPECT_EQ(t.RingFill, 0u);
        EXPECT_EQ(t.SubmitAlignMask, 0xFFFFFFFFu) << "0 from the back end becomes all ones";
        // 90 / 4 is 22 in integers, so the last full frame is 40 - 22 = 18.
        EXPECT_EQ(t.LastFullFrame, 40u - 90 / 4) << "three quarters of a second of the file's rate";
        ASSERT_NE(t.Decoder, nullptr);
    }
    CloseMovie(m);
}

TEST(OpenMovie, LargePrefillIsCappedAndShortMoviesAreAllTail) {
    UseScriptedSound();
    MovieFixture f;
    // The ring is made much larger than the prefill, so 750 ms of sound sets the value and not the
    // ring size. 100000 rounds up to 391 * 256 = 100096.
    f.Tracks = {{100000, 8000 | TrackFormatMode0 | TrackFormat16Bit, 0}};
    f.AddFrame(test::FramePacket({test::NoAudio()}, {1, 2, 3, 4}), true);
    f.AddFrame(test::FramePacket({test::NoAudio()}, {1, 2, 3, 4}), false);
    TempFile file(f.Build());
    Movie *m = OpenMovie(file.Path(), NoThreads);
    ASSERT_EQ(m->PlayingTrackCount, 1u);
    EXPECT_EQ(m->Tracks[0].RingSize, 100096u);
    EXPECT_EQ(m->Tracks[0].PrefillBytes, 12000u); /* 8000*2*750/1000 */
    // 22 frames taken from 2 would wrap around in unsigned arithmetic; the result has to stop at
    // 0.
    EXPECT_EQ(m->Tracks[0].LastFullFrame, 0u) << "2 frames are shorter than 0.75 s";
    CloseMovie(m);
}

// A back end that differs from the scripted one and whose open function returns 0. Had it been
// accepted, the later open could not report a playing track.
OpenSoundTrackFn OtherGetter(void *) {
    return
        [](AudioTrack *, uint32_t, uint32_t, uint32_t, uint32_t, Movie *) -> uint32_t { return 0; };
}

// The back end is fixed for the process once a track has been opened, and closing the movie does
// not release it. Removing it with null is refused just like replacing it.
TEST(SetSoundSystem, RefusesAChangeOnceATrackHasBeenOpened) {
    UseScriptedSound();
    TempFile file(WithTracks().Build());
    Movie *m = OpenMovie(file.Path(), NoThreads); /* opens track id 0 */
    ASSERT_EQ(m->PlayingTrackCount, 1u);
    CloseMovie(m);
    EXPECT_EQ(SetSoundSystem(nullptr, nullptr), 0u);
    EXPECT_EQ(SetSoundSystem(OtherGetter, nullptr), 0u);
    EXPECT_EQ(SetSoundSystem(test::ScriptedSoundGetter, nullptr), 1u) << "the same one is fine";
    m = OpenMovie(file.Path(), NoThreads);
    EXPECT_EQ(m->PlayingTrackCount, 1u) << "still the scripted back end";
    CloseMovie(m);
}

TEST(OpenMovie, ZeroTracksMeansNoSoundJobAndNoSoundWorker) {
    // A sound system is set on purpose, so the missing job and worker come from the movie having
    // no tracks.
    UseScriptedSound();
    TempFile file(Simple(100, 1000).Build());
    // Threads are allowed here, and 100000 bytes of frames exceed the preload limit, so a read
    // worker is needed. It must be gone after the close.
    Movie *m = OpenMovie(file.Path(), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->AudioTrackCount, 0u);
    EXPECT_EQ(m->PlayingTrackCount, 0u);
    EXPECT_EQ(m->SoundRunning, 0u);
    EXPECT_EQ(m->SoundJob.RunFn, nullptr);
    EXPECT_EQ(SoundWorker, nullptr);
    EXPECT_NE(ReadWorker, nullptr);
    // Bit 0 marks key frames and is masked off. 100 frames have 101 entries, so the first packet
    // starts at 44 + 404 = 448.
    EXPECT_EQ(m->FrameIndex[0] & ~1u, 44u + 4 * 101) << "the index starts at 44";
    CloseMovie(m);
    EXPECT_EQ(ReadWorker, nullptr);
}

TEST(OpenMovie, FileShorterThanItsHeaderSaysOpensAndReportsAReadError) {
    // The whole file has 44 + 124 + 30000 = 30168 bytes. Half of it keeps 14916 bytes of frames:
    // 14 whole ones and 916 bytes of frame 15.
    const Bytes full = Simple(30, 1000).Build();
    const Bytes cut(full.begin(), full.begin() + full.size() / 2);
    TempFile file(cut);
    for (uint32_t flags : {0u /* preloads */, uint32_t(UseReadBufferSize)}) {
        SetReadBufferSize(8192);
        Movie *m = OpenMovie(file.Path(), flags);
        ASSERT_NE(m, nullptr) << LastError();
        EXPECT_EQ(m->PreloadedData != nullptr, flags == 0);
        // Ends on frame 30, which lies entirely beyond the cut, so the checks below see a packet
        // with no real bytes.
        for (uint32_t frame = 1; frame <= 30; frame++) GotoFrame(m, frame);
        EXPECT_EQ(m->Input.ReadError, 1u);
        /* Read through the ring, the packet is zeros; preloaded, nothing of
         * it is in memory (only what the file holds was allocated). */
        const uint32_t size = m->PreloadedData ? 0 : 1000;
        EXPECT_EQ(m->FrameDataSize, size);
        // The 4 extra bytes are the slack after the packet; they must be zero even where the
        // packet itself is empty.
        for (uint32_t i = 0; i < size + 4; i++)
            ASSERT_EQ(m->FrameData[i], 0) << "nothing stale after a short read";
        if (m->PreloadedData) {
            EXPECT_LE(m->MemoryUsed, 64u * 1024 + cut.size()) << "preload sized by the file";
        }
        CloseMovie(m);
    }
    SetReadBufferSize(-1);
    /* Cut inside the index: opens, the unread entries are zero and fail the check. */
    const Bytes header(full.begin(), full.begin() + 60);
    // 60 bytes hold the header and 4 of the 31 index entries; the fifth reads as zero and is lower
    // than the fourth.
    TempFile tiny(header);
    EXPECT_EQ(OpenCounted(tiny.Path()), nullptr);
    EXPECT_STREQ(LastError(), ErrorNotVelk);
}

} // namespace

namespace {

/* Fails the n-th engine allocation (counting from 1); 0 = count only. */
uint32_t g_allocCount = 0, g_failAt = 0;
// The count goes up before the comparison, so the first allocation is number 1 and a g_failAt of 0
// matches none. Returning null leaves the block to the default heap.
void *CountingAlloc(size_t) {
    return ++g_allocCount == g_failAt ? AllocHookFailed : nullptr;
}

TEST(OpenMovie, EveryAllocationFailureFailsCleanlyOrIsSurvived) {
    UseScriptedSound();
    TempFile file(WithTracks().Build());
    const uint32_t ids[] = {5, 0};
    // Counters, presets and hooks are set again for each run, since an open consumes the presets
    // and the k-th allocation must be the same one every time. The hooks are removed right after
    // the open, so playing and closing are not counted.
    auto open = [&](uint32_t failAt) {
        g_allocCount = 0;
        g_failAt = failAt;
        SetSoundTracks(2, ids);
        SetReadBufferSize(8192);
        SetAllocationHooks(CountingAlloc, nullptr);
        Movie *m = OpenCounted(file.Path(), UseTracks | UseReadBufferSize);
        SetAllocationHooks(nullptr, nullptr);
        return m;
    };
    // A run without failures gives the number of allocations, which bounds the loop below.
    Movie *m = open(0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->PlayingTrackCount, 2u);
    const uint32_t allocations = g_allocCount;
    CloseMovie(m);
    ASSERT_GE(allocations, 8u); /* record, frames, read buffer, rings, decoders, workers, mutexes */
    uint32_t failedOpens = 0, droppedTracks = 0;
    for (uint32_t k = 1; k <= allocations; k++) {
        m = open(k);
        if (!m) {
            failedOpens++;
            EXPECT_STREQ(LastError(), ErrorOutOfMemory) << k;
            EXPECT_EQ(g_closes, 1u) << k;
            continue;
        }
        // An open that loses a track's ring or decoder still succeeds, with that track missing
        // from the count. Failures that cost neither the movie nor a track add 0.
        droppedTracks += 2 - m->PlayingTrackCount;
        // Playing ahead, to the end and back shows that a movie opened after a failed allocation
        // is still usable.
        for (uint32_t f : {2u, 40u, 1u}) GotoFrame(m, f);
        CloseMovie(m);
    }
    // These are exact counts. A new allocation whose failure makes the open fail, or one more for
    // each played track, changes this number or the next.
    EXPECT_EQ(failedOpens, 3u) << "record block, frame buffers, read buffer";
    EXPECT_EQ(droppedTracks, 4u) << "a ring or a decoder of either track";
}

} // namespace
