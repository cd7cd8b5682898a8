/* Open on streams whose headers claim more than the source holds: from a
 * file, from inside a larger file, from an image with its length and through
 * a caller's driver that does not know its size. Each is rejected with its
 * message, or opens sized by what is really there, and never allocates
 * more than a small bound, counted through the allocation hooks. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/hostile_movies.h"
#include "engine/movie_fixture.h"
#include "velk/movie.h"

namespace {

using namespace velk;
using test::Bytes;
using test::TempFile;

/* Bytes requested from the allocation hooks (all blocks come from the
 * default heap: the hook only counts). */
uint64_t g_allocated = 0;
uint32_t g_allocations = 0;
void *CountBytes(size_t size) {
    g_allocated += size;
    g_allocations++;
    return nullptr;
}

constexpr uint64_t kBound = 1u << 20;

/* A caller's input driver over memory that, like a network stream, does
 * not know its size: reads just come up short at the end. */
struct MemorySource {
    const uint8_t *Data;
    uint32_t Size;
    uint32_t ReadAts = 0;
};
MemorySource *Src(IODriver *io) {
    return reinterpret_cast<MemorySource *>(io->Handle);
}
uint32_t Copy(IODriver *io, uint32_t at, void *destination, uint32_t size) {
    const MemorySource *s = Src(io);
    const uint32_t n = at >= s->Size ? 0 : std::min(size, s->Size - at);
    if (n) std::memcpy(destination, s->Data + at, n);
    return n;
}
uint32_t MemReadAt(IODriver *io, int64_t position, void *destination, uint32_t size) {
    Src(io)->ReadAts++;
    if (position != IOContinue) io->FilePos = uint32_t(position);
    const uint32_t n = Copy(io, io->FilePos, destination, size);
    io->FilePos += n;
    return n;
}
uint32_t MemReadFrame(IODriver *io, uint32_t, int64_t position, void *destination, uint32_t size) {
    if (io->ReadError) return 0;
    if (position != IOContinue) io->FilePos = uint32_t(position);
    const uint32_t n = Copy(io, io->FilePos, destination, size);
    io->FilePos += n;
    if (n < size) io->ReadError = 1;
    return n;
}
uint32_t MemBufferSize(IODriver *, uint32_t requested) {
    return requested;
}
void MemSetBuffer(IODriver *io, void *, uint32_t, uint32_t streamSize, uint32_t) {
    io->StreamSize = streamSize;
}
uint32_t MemIdle(IODriver *) {
    return 0;
}
void MemClose(IODriver *) {}
uint32_t OpenMemorySource(IODriver *io, const void *source, uint32_t) {
    io->Handle = reinterpret_cast<intptr_t>(source);
    io->ReadAt = MemReadAt;
    io->ReadFrame = MemReadFrame;
    io->GetBufferSize = MemBufferSize;
    io->SetBuffer = MemSetBuffer;
    io->Idle = MemIdle;
    io->Close = MemClose;
    return 1;
}

enum class Source { File, Embedded, Image, Driver };
const char *Name(Source s) {
    switch (s) {
    case Source::File:
        return "file";
    case Source::Embedded:
        return "embedded";
    case Source::Image:
        return "image";
    default:
        return "driver";
    }
}

/* Opens bytes from the given source with the allocation hooks counting;
 * the sources stay alive in `keep` until the movie is closed. */
struct Opened {
    Movie *M = nullptr;
    std::unique_ptr<TempFile> File;
    int Fd = -1;
    std::unique_ptr<uint8_t[]> Image;
    MemorySource Memory{};
    ~Opened() {
        if (M) CloseMovie(M);
        if (Fd >= 0) close(Fd);
    }
};
void Open(Opened &o, const Bytes &bytes, Source source, uint32_t flags) {
    g_allocated = 0;
    g_allocations = 0;
    switch (source) {
    case Source::File:
        o.File = std::make_unique<TempFile>(bytes);
        SetAllocationHooks(CountBytes, nullptr);
        o.M = OpenMovie(o.File->Path(), flags);
        break;
    case Source::Embedded:
        o.File = std::make_unique<TempFile>(bytes, Bytes(1000, 0xEE));
        o.Fd = open(o.File->Path(), O_RDONLY);
        lseek(o.Fd, 1000, SEEK_SET);
        SetAllocationHooks(CountBytes, nullptr);
        o.M = OpenMovie(reinterpret_cast<void *>(intptr_t(o.Fd)), flags | FromHandle);
        break;
    case Source::Image:
        /* Exactly the image: a read past it is caught by the sanitizers. */
        o.Image.reset(new uint8_t[bytes.size()]);
        if (!bytes.empty()) std::memcpy(o.Image.get(), bytes.data(), bytes.size());
        SetAllocationHooks(CountBytes, nullptr);
        o.M = OpenMovieFromMemory(o.Image.get(), bytes.size(), flags);
        break;
    case Source::Driver:
        o.Memory = {bytes.data(), uint32_t(bytes.size())};
        SetInputOpen(OpenMemorySource);
        SetAllocationHooks(CountBytes, nullptr);
        o.M = OpenMovie(&o.Memory, flags | UseInputOpen);
        break;
    }
    SetAllocationHooks(nullptr, nullptr);
}

constexpr Source kSources[] = {Source::File, Source::Embedded, Source::Image, Source::Driver};

TEST(OpenBounds, HostileHeadersAreRejectedOrOpenWithinTheAllocationBound) {
    for (const test::HostileMovie &c : test::HostileMovies()) {
        ASSERT_LE(c.Bytes.size(), 4096u) << c.Name;
        for (Source source : kSources) {
            for (uint32_t flags : {0u, uint32_t(Preload), uint32_t(NoThreads | WantAlpha)}) {
                const std::string what =
                    std::string(c.Name) + ", " + Name(source) + ", flags " + std::to_string(flags);
                Opened o;
                Open(o, c.Bytes, source, flags);
                EXPECT_LT(g_allocated, kBound) << what;
                if (c.Message) {
                    EXPECT_EQ(o.M, nullptr) << what;
                    EXPECT_STREQ(LastError(), c.Message) << what;
                    continue;
                }
                ASSERT_NE(o.M, nullptr) << what << ": " << LastError();
                Movie *m = o.M;
                /* Every frame loads within what the stream holds; the first
                 * one that is not all there is a short read. */
                for (uint32_t n = 1; n <= m->FrameCount; n++) {
                    GotoFrame(m, n);
                    ASSERT_LE(m->FrameDataSize, c.Bytes.size()) << what << " frame " << n;
                    /* Sanitizers catch a packet that reaches past its buffer. */
                    std::vector<uint8_t> copy(m->FrameData, m->FrameData + m->FrameDataSize);
                }
                EXPECT_EQ(m->Input.ReadError, 1u) << what;
                EXPECT_LT(m->MemoryUsed, kBound) << what;
            }
        }
    }
}

TEST(OpenBounds, ValidMoviesOpenTheSameFromEverySource) {
    test::MovieFixture f;
    f.Tracks.push_back({512, 22050 | TrackFormatMode0, 7});
    for (uint32_t i = 1; i <= 30; i++)
        f.AddFrame(test::FramePacket({test::NoAudio()}, test::PatternPacket(i, 300 + 10 * i)),
                   i == 1);
    const Bytes bytes = f.Build();
    for (Source source : kSources) {
        for (uint32_t flags : {uint32_t(NoThreads), uint32_t(NoThreads | Preload)}) {
            Opened o;
            Open(o, bytes, source, flags);
            ASSERT_NE(o.M, nullptr) << Name(source) << ": " << LastError();
            Movie *m = o.M;
            EXPECT_EQ(m->Input.ReadError, 0u) << Name(source);
            EXPECT_EQ(m->TrackId[0], 7u);
            for (uint32_t n : {1u, 2u, 30u, 17u}) {
                GotoFrame(m, n);
                const Bytes want =
                    test::FramePacket({test::NoAudio()}, test::PatternPacket(n, 300 + 10 * n));
                ASSERT_EQ(Bytes(m->FrameData, m->FrameData + m->FrameDataSize), want)
                    << Name(source) << " frame " << n;
            }
            EXPECT_EQ(m->Input.ReadError, 0u) << Name(source);
        }
    }
}

TEST(OpenBounds, ADriverOfUnknownSizeIsReadInBoundedPiecesAndProbedOnce) {
    /* A valid movie: the same four table and index reads, one probe of the
     * last byte the header claims. */
    test::MovieFixture f;
    f.AddFrames(20, 100);
    const Bytes bytes = f.Build();
    Opened valid;
    Open(valid, bytes, Source::Driver, NoThreads);
    ASSERT_NE(valid.M, nullptr) << LastError();
    EXPECT_EQ(valid.Memory.ReadAts, 1u + 4 + 1);

    /* The stream cut inside frame 12: the probe finds the real end, and the
     * frames before it play. */
    const Bytes cut(bytes.begin(), bytes.begin() + f.FirstPacketOffset() + 11 * 100 + 40);
    Opened o;
    Open(o, cut, Source::Driver, NoThreads | Preload);
    ASSERT_NE(o.M, nullptr) << LastError();
    Movie *m = o.M;
    EXPECT_EQ(m->PreloadedEnd - m->PreloadedData, 11 * 100 + 40);
    EXPECT_EQ(m->Input.ReadError, 1u) << "the whole frame data could not be read";
    GotoFrame(m, 11);
    EXPECT_EQ(Bytes(m->FrameData, m->FrameData + m->FrameDataSize), test::PatternPacket(11, 100));
    GotoFrame(m, 12);
    const Bytes twelve = test::PatternPacket(12, 100);
    EXPECT_EQ(Bytes(m->FrameData, m->FrameData + m->FrameDataSize),
              Bytes(twelve.begin(), twelve.begin() + 40));
}

TEST(OpenBounds, AnImageIsNeverReadBeyondItsLength) {
    test::MovieFixture f;
    f.AddFrames(6, 64);
    const Bytes bytes = f.Build();
    struct Case {
        size_t Length;
        const char *Message;
        uint32_t WholeFrames;
    } cases[] = {
        {bytes.size(), nullptr, 6},
        {bytes.size() - 1, nullptr, 5},               /* the last frame is cut */
        {f.FirstPacketOffset(), nullptr, 0},          /* the index, but no frame data */
        {f.FirstPacketOffset() - 1, ErrorNotVelk, 0}, /* the index itself is cut */
        {44, ErrorNotVelk, 0},
        {8, ErrorNoFrames, 0},
        {0, ErrorNotVelk, 0},
    };
    for (const Case &c : cases) {
        Opened o;
        Open(o, Bytes(bytes.begin(), bytes.begin() + c.Length), Source::Image, NoThreads);
        if (c.Message) {
            EXPECT_EQ(o.M, nullptr) << c.Length;
            EXPECT_STREQ(LastError(), c.Message) << c.Length;
            continue;
        }
        ASSERT_NE(o.M, nullptr) << c.Length << ": " << LastError();
        EXPECT_EQ(o.M->Flags & FromMemory, uint32_t(FromMemory));
        for (uint32_t n = 1; n <= 6; n++) {
            GotoFrame(o.M, n);
            if (n <= c.WholeFrames) {
                EXPECT_EQ(Bytes(o.M->FrameData, o.M->FrameData + o.M->FrameDataSize),
                          test::PatternPacket(n, 64))
                    << c.Length << " frame " << n;
            }
            /* Sanitizers catch a read past the image here. */
            EXPECT_LE(o.M->FrameData + o.M->FrameDataSize, o.Image.get() + c.Length);
        }
        EXPECT_EQ(o.M->Input.ReadError, c.WholeFrames == 6 ? 0u : 1u) << c.Length;
    }
}

} // namespace
