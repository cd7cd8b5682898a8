/* Test harness for the playback cycle: a fake engine clock, stub decoders
 * and a Movie record built by hand around preloaded frame packets, with
 * scripted sound devices on its played tracks.
 *
 * Stub audio blocks are raw PCM: a 32-bit byte count n, n sample bytes,
 * zero padding to a whole word. Bytes at or past the packet end read as 0. */
#ifndef VELK_TESTS_ENGINE_SCHEDULE_HARNESS_H
#define VELK_TESTS_ENGINE_SCHEDULE_HARNESS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_decoder.h"
#include "fake_sound.h"
#include "velk/movie.h"

namespace velk::test {

using Bytes = std::vector<uint8_t>;

/* Installs a controllable EngineClock for its lifetime. */
class FakeClock {
  public:
    explicit FakeClock(uint32_t start = 1000);
    ~FakeClock();
    static void Set(uint32_t t);
    static void Advance(uint32_t ms);
    static uint32_t Now();
};

struct VideoCall {
    uint8_t *New;
    const uint8_t *Previous;
    Bytes Packet;
    uint32_t KeyFrame;
};

/* Replaces both decoders for its lifetime; each call can advance the clock. */
class StubDecoders {
  public:
    StubDecoders();
    ~StubDecoders();
    static std::vector<VideoCall> &VideoCalls();
    static uint32_t &AudioCalls();
    static uint32_t &VideoMs();     /* clock advance per video decode */
    static uint32_t &VideoDamage(); /* what the video stub reports */
    static uint32_t &AudioMs();     /* clock advance per audio block */
};

/* One stub audio block of raw sample bytes. */
Bytes RawBlock(const Bytes &samples);
/* An AudioPacket: PacketSize, DecodedBytes, blocks. */
Bytes RawAudioPacket(uint32_t decodedBytes, const std::vector<Bytes> &blocks);
/* Frame packet from audio packets (one per file track) and video bytes. */
Bytes Frame(const std::vector<Bytes> &audio, const Bytes &video);

struct HandTrack {
    uint32_t FileTrack = 0;
    uint32_t RingSize = 4096;
    uint32_t Bits = 16, Channels = 1, Rate = 8000;
    uint32_t SubmitUnit = 256;
    uint32_t LastFullFrame = 0xFFFFFFFF;
    uint32_t PrefillBytes = 0;
};

struct HandMovieDesc {
    uint32_t RateNumerator = 25, RateDenominator = 1;
    uint32_t AudioTrackCount = 0;
    std::vector<Bytes> Frames; /* frame packets; empty = 4 frames of 8 video bytes */
    std::vector<HandTrack> Tracks;
    uint32_t Flags = 0;
};

/* A Movie as open would leave it: frame 1 loaded, preloaded data, 16x16. */
class HandMovie {
  public:
    explicit HandMovie(const HandMovieDesc &desc);
    ~HandMovie();
    Movie *operator->() { return &m_; }
    Movie *Get() { return &m_; }
    AudioTrack &Track(uint32_t i) { return tracks_[i]; }
    ScriptedDevice &Device(uint32_t i) { return *devices_[i]; }
    /* Ring content from ReadPos, RingFill bytes. */
    Bytes RingContent(uint32_t i) const;
    /* ShouldWait until it lets the next frame through, advancing the clock
     * by 1 ms per wait; then DecodeFrame. Returns the clock at the decode. */
    uint32_t PlayFrame();

  private:
    Movie m_{};
    std::vector<uint32_t> index_, history_, playing_, trackFormat_, trackId_, trackMax_;
    Bytes data_, blockMap_, planes_, bundles_;
    std::vector<AudioTrack> tracks_;
    std::vector<Bytes> rings_;
    std::vector<std::unique_ptr<ScriptedDevice>> devices_;
    AudioDecoder decoderDummy_{};
};

} // namespace velk::test

#endif
