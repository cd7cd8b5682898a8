/* velkinfo: prints what the engine reads from a movie's header, tables and
 * index: geometry, tracks, peak data rate, key frames, optionally per frame. */
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velk/movie.h"
#include "velk/version.h"

namespace {

void Usage(FILE *out) {
    std::fprintf(out,
                 "Usage: velkinfo [OPTIONS] MOVIE\n"
                 "Prints the header, geometry, audio tracks and frame index of a Velk movie.\n"
                 "\n"
                 "  -j, --json          print one JSON object\n"
                 "  -f, --frames        also print one line per frame (offset, size, key)\n"
                 "  -o, --offset=BYTES  the movie starts BYTES into the file (embedded movie)\n"
                 "  -h, --help          show this help\n"
                 "  -V, --version       show the version\n");
}

const char *DecoderMode(uint32_t format) {
    if (format & TrackFormatMode0)
        return "0";
    if (format & TrackFormatMode1)
        return "1";
    return "none";
}

struct Frame {
    uint32_t Offset, Size;
    bool Key;
};
Frame FrameAt(const Movie *m, uint32_t i) {
    const uint32_t start = m->FrameIndex[i] & ~KeyFrameBit;
    return {start, (m->FrameIndex[i + 1] & ~KeyFrameBit) - start, (m->FrameIndex[i] & KeyFrameBit) != 0};
}

/* Frames are numbered from 1 in every output, as in the playback summary;
 * the record's PeakFrame counts from 0. */
void PrintText(const Movie *m, uint32_t keys, bool frames) {
    std::printf("revision:            %c\n", char(m->Revision));
    std::printf("data size:           %" PRIu32 "\n", m->DataSize);
    std::printf("frames:              %" PRIu32 "\n", m->FrameCount);
    std::printf("largest frame size:  %" PRIu32 "\n", m->LargestFrameSize);
    std::printf("index entries:       %" PRIu32 "\n", m->IndexEntryCount);
    std::printf("size:                %" PRIu32 "x%" PRIu32 "\n", m->FileWidth, m->FileHeight);
    std::printf("frame rate:          %" PRIu32 "/%" PRIu32 "\n", m->FileRateNumerator,
                m->FileRateDenominator);
    std::printf("header flags:        0x%08" PRIx32 "\n", m->HeaderFlags);
    std::printf("open flags:          0x%08" PRIx32 "\n", m->Flags);
    std::printf("luma:                %" PRIu32 "x%" PRIu32 " (pitch x rows)\n", m->LumaPitch,
                m->LumaRows);
    std::printf("chroma:              %" PRIu32 "x%" PRIu32 "\n", m->ChromaWidth, m->ChromaHeight);
    std::printf("blocks:              %" PRIu32 " (%" PRIu32 " columns)\n", m->BlockCount,
                m->BlockColumns);
    std::printf("peak rate:           %" PRIu32 " bytes in %" PRIu32 " frames from frame %" PRIu32 "\n",
                m->PeakRate, m->HistoryLength, m->PeakFrame + 1);
    std::printf("key frames:          %" PRIu32 "\n", keys);
    std::printf("audio tracks:        %" PRIu32 "\n", m->AudioTrackCount);
    for (uint32_t k = 0; k < m->AudioTrackCount; k++) {
        const uint32_t f = m->TrackFormat[k];
        std::printf("  track %" PRIu32 ": id %" PRIu32 ", %" PRIu32 " Hz, %u channel(s), %u bit, "
                    "decoder mode %s, max decoded bytes %" PRIu32 "\n",
                    k, m->TrackId[k], f & 0xFFFF, f & TrackFormatStereo ? 2u : 1u,
                    f & TrackFormat16Bit ? 16u : 8u, DecoderMode(f), m->TrackMaxDecodedBytes[k]);
    }
    if (frames)
        for (uint32_t i = 0; i < m->FrameCount; i++) {
            const Frame fr = FrameAt(m, i);
            std::printf("frame %" PRIu32 ": offset %" PRIu32 ", size %" PRIu32 "%s\n", i + 1, fr.Offset,
                        fr.Size, fr.Key ? ", key" : "");
        }
}

void PrintJson(const Movie *m, uint32_t keys, bool frames) {
    std::printf("{\"revision\":\"%c\",\"dataSize\":%" PRIu32 ",\"frameCount\":%" PRIu32
                ",\"largestFrameSize\":%" PRIu32 ",\"indexEntryCount\":%" PRIu32
                ",\"width\":%" PRIu32 ",\"height\":%" PRIu32 ",\"frameRateNumerator\":%" PRIu32
                ",\"frameRateDenominator\":%" PRIu32 ",\"headerFlags\":%" PRIu32
                ",\"openFlags\":%" PRIu32 ",\"lumaPitch\":%" PRIu32 ",\"lumaRows\":%" PRIu32
                ",\"chromaWidth\":%" PRIu32 ",\"chromaHeight\":%" PRIu32 ",\"blockCount\":%" PRIu32
                ",\"historyLength\":%" PRIu32 ",\"peakRate\":%" PRIu32 ",\"peakFrame\":%" PRIu32
                ",\"keyFrames\":%" PRIu32 ",\"tracks\":[",
                char(m->Revision), m->DataSize, m->FrameCount, m->LargestFrameSize,
                m->IndexEntryCount, m->FileWidth, m->FileHeight, m->FileRateNumerator,
                m->FileRateDenominator, m->HeaderFlags, m->Flags, m->LumaPitch, m->LumaRows,
                m->ChromaWidth, m->ChromaHeight, m->BlockCount, m->HistoryLength, m->PeakRate,
                m->PeakFrame + 1, keys);
    for (uint32_t k = 0; k < m->AudioTrackCount; k++) {
        const uint32_t f = m->TrackFormat[k];
        std::printf("%s{\"id\":%" PRIu32 ",\"rate\":%" PRIu32 ",\"channels\":%u,\"bits\":%u,"
                    "\"decoderMode\":%s,\"maxDecodedBytes\":%" PRIu32 "}",
                    k ? "," : "", m->TrackId[k], f & 0xFFFF, f & TrackFormatStereo ? 2u : 1u,
                    f & TrackFormat16Bit ? 16u : 8u,
                    (f & (TrackFormatMode0 | TrackFormatMode1)) ? DecoderMode(f) : "null",
                    m->TrackMaxDecodedBytes[k]);
    }
    std::printf("]");
    if (frames) {
        std::printf(",\"frames\":[");
        for (uint32_t i = 0; i < m->FrameCount; i++) {
            const Frame fr = FrameAt(m, i);
            std::printf("%s{\"offset\":%" PRIu32 ",\"size\":%" PRIu32 ",\"key\":%s}", i ? "," : "",
                        fr.Offset, fr.Size, fr.Key ? "true" : "false");
        }
        std::printf("]");
    }
    std::printf("}\n");
}

} // namespace

int main(int argc, char **argv) {
    static const option options[] = {{"json", no_argument, nullptr, 'j'},
                                     {"frames", no_argument, nullptr, 'f'},
                                     {"offset", required_argument, nullptr, 'o'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    bool json = false, frames = false, embedded = false;
    long long offset = 0;
    for (int c; (c = getopt_long(argc, argv, "jfo:hV", options, nullptr)) != -1;) {
        switch (c) {
        case 'j':
            json = true;
            break;
        case 'f':
            frames = true;
            break;
        case 'o': {
            char *end = nullptr;
            errno = 0;
            offset = std::strtoll(optarg, &end, 0);
            if (errno || !end || *end || offset < 0) {
                std::fprintf(stderr, "velkinfo: bad offset '%s'\n", optarg);
                return 1;
            }
            embedded = true;
            break;
        }
        case 'h':
            Usage(stdout);
            return 0;
        case 'V':
            std::printf("velkinfo %s\n", VELK_VERSION_STRING);
            return 0;
        default:
            Usage(stderr);
            return 1;
        }
    }
    if (optind != argc - 1) {
        Usage(stderr);
        return 1;
    }
    const char *path = argv[optind];
    /* No worker threads, no read buffer (so no preloading) and no sound:
     * only the tables matter. */
    const uint32_t flags = NoThreads | NoInitialFill | UseReadBufferSize;
    SetReadBufferSize(0);
    Movie *m = nullptr;
    int fd = -1;
    if (embedded) {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || lseek(fd, off_t(offset), SEEK_SET) != off_t(offset)) {
            std::fprintf(stderr, "velkinfo: %s: %s\n", path, ErrorOpeningFile);
            return 1;
        }
        m = OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), flags | FromHandle);
    } else {
        m = OpenMovie(path, flags);
    }
    if (!m) {
        std::fprintf(stderr, "velkinfo: %s: %s\n", path, LastError());
        if (fd >= 0)
            close(fd);
        return 1;
    }
    uint32_t keys = 0;
    for (uint32_t i = 0; i < m->FrameCount; i++)
        keys += m->FrameIndex[i] & KeyFrameBit;
    if (json)
        PrintJson(m, keys, frames);
    else
        PrintText(m, keys, frames);
    CloseMovie(m);
    if (fd >= 0)
        close(fd);
    return 0;
}
