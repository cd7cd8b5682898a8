/*
 * Lets tests drive the playback schedule with exact times and bytes, on a Movie record built in
 * memory instead of opened from a file. RawBlock, RawAudioPacket and Frame nest to form the frame
 * data, which HandMovie lays out behind an index as an opened movie would have it. The clock and
 * both decoders are replaced: time moves only when a test or a stub decoder advances it, and the
 * stubs record what they were given. Clock and stub state is global, so tests keep one of each at
 * a time, and create the clock before the movie, whose constructor reads it.
 */
#include "schedule_harness.h"

#include <cstring>

#include "base/clock.h"
#include "engine/schedule_decoders.h"
#include "velk/playback.h"

namespace velk::test {
namespace {

// Atomic because the engine's workers can read the clock while the test thread advances it.
std::atomic<uint32_t> g_now{1000};
uint32_t FakeNowFn() {
    return g_now.load(std::memory_order_relaxed);
}

// Low byte first, so 1000 becomes E8 03 00 00.
void Put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads past the end give 0, so a block whose length word is too large never makes the stub read
// outside its packet.
uint8_t ByteAt(const uint8_t *p, const uint8_t *end) {
    return p < end ? *p : 0;
}

// Each StubAudio call overwrites this buffer, so the caller must take the samples before decoding
// the next block.
int16_t g_samples[1 << 15];

// A block is a 32-bit byte count followed by the samples as they are. The count is capped at the
// 65536 bytes of g_samples, and blockEnd may lie beyond `end` when the count is too large, so the
// caller has to check it.
void StubAudio(AudioDecoder *, const uint8_t *block, const uint8_t *end, const int16_t **samples,
               uint32_t *byteCount, const uint8_t **blockEnd) {
    StubDecoders::AudioCalls()++;
    FakeClock::Advance(StubDecoders::AudioMs());
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(ByteAt(block + i, end)) << (8 * i);
    if (n > sizeof g_samples) n = sizeof g_samples;
    auto *out = reinterpret_cast<uint8_t *>(g_samples);
    for (uint32_t i = 0; i < n; ++i) out[i] = ByteAt(block + 4 + i, end);
    if (samples) *samples = g_samples;
    if (byteCount) *byteCount = n;
    // Rounds up to four bytes to match the padding of RawBlock: 6 sample bytes put the next block
    // at 4 + 8 = 12.
    if (blockEnd) *blockEnd = block + 4 + ((n + 3) & ~3u);
}

// Copies the packet, so a test can compare it after the movie has moved on. The planes are kept as
// addresses only and no picture is written.
uint32_t StubVideo(const VideoFrameParams &v) {
    StubDecoders::VideoCalls().push_back(
        {v.NewPlanes, v.PreviousPlanes, Bytes(v.Packet, v.Packet + v.PacketSize), v.KeyFrame});
    FakeClock::Advance(StubDecoders::VideoMs());
    return StubDecoders::VideoDamage();
}

} // namespace

FakeClock::FakeClock(uint32_t start) {
    // Set before the override is installed, so the engine's first reading is already the start
    // time.
    g_now = start;
    SetEngineClockOverride(FakeNowFn);
}
FakeClock::~FakeClock() {
    SetEngineClockOverride(nullptr);
}
void FakeClock::Set(uint32_t t) {
    g_now = t;
}
void FakeClock::Advance(uint32_t ms) {
    g_now += ms;
}
uint32_t FakeClock::Now() {
    return g_now;
}

// The counters and settings are statics that outlive each object, so they are reset here to keep
// one test case from affecting the next.
StubDecoders::StubDecoders() {
    VideoCalls().clear();
    AudioCalls() = 0;
    VideoMs() = 0;
    AudioMs() = 0;
    VideoDamage() = 0;
    // Static, so the table handed to the engine by address outlives this constructor.
    static const FrameDecoders stubs = {StubVideo, StubAudio};
    SetFrameDecoders(&stubs);
}
StubDecoders::~StubDecoders() {
    SetFrameDecoders(nullptr);
}
std::vector<VideoCall> &StubDecoders::VideoCalls() {
    static std::vector<VideoCall> calls;
    return calls;
}
uint32_t &StubDecoders::AudioCalls() {
    static uint32_t n;
    return n;
}
// Returned by each video call until changed, so set it before the DecodeFrame it is meant for.
uint32_t &StubDecoders::VideoDamage() {
    static uint32_t d;
    return d;
}
uint32_t &StubDecoders::VideoMs() {
    static uint32_t n;
    return n;
}
uint32_t &StubDecoders::AudioMs() {
    static uint32_t n;
    return n;
}

// The length word holds the size without padding: 6 bytes give a block of 4 + 6 + 2 = 12.
Bytes RawBlock(const Bytes &samples) {
    Bytes b;
    Put32(b, static_cast<uint32_t>(samples.size()));
    b.insert(b.end(), samples.begin(), samples.end());
    while (b.size() % 4) b.push_back(0);
    return b;
}

// The leading size counts the DecodedBytes word and the blocks but not itself: one block of 4
// samples bytes gives 4 + 8 = 12. decodedBytes is not checked against the blocks, which lets tests
// state a wrong one.
Bytes RawAudioPacket(uint32_t decodedBytes, const std::vector<Bytes> &blocks) {
    Bytes body;
    Put32(body, decodedBytes);
    for (const Bytes &blk : blocks) body.insert(body.end(), blk.begin(), blk.end());
    Bytes b;
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Needs one packet per file track, {0, 0, 0, 0} for an empty one. If the total is odd, the added
// zero counts as part of the video packet.
Bytes Frame(const std::vector<Bytes> &audio, const Bytes &video) {
    Bytes b;
    for (const Bytes &a : audio) b.insert(b.end(), a.begin(), a.end());
    b.insert(b.end(), video.begin(), video.end());
    while (b.size() % 2) b.push_back(0);
    return b;
}

HandMovie::HandMovie(const HandMovieDesc &desc) {
    std::vector<Bytes> frames = desc.Frames;
    if (frames.empty())
        for (uint8_t f = 1; f <= 4; ++f) frames.push_back(Bytes(8, f));
    const uint32_t count = static_cast<uint32_t>(frames.size());
    // Index offsets count from the start of an imagined file: two audio tracks and three frames
    // give 44 + 24 + 16 = 84. data_ holds frame data only, so `first` corresponds to its byte 0.
    const uint32_t first = 44 + 12 * desc.AudioTrackCount + 4 * (count + 1);
    uint32_t offset = first;
    for (uint32_t f = 0; f < count; ++f) {
        index_.push_back(offset | (f == 0 ? KeyFrameBit : 0));
        data_.insert(data_.end(), frames[f].begin(), frames[f].end());
        offset += static_cast<uint32_t>(frames[f].size());
    }
    // The extra entry marks the end of the last frame, since a frame's size is the difference
    // between two entries.
    index_.push_back(offset);
    data_.resize(data_.size() + 4, 0);

    m_.Width = m_.FileWidth = 16;
    m_.Height = m_.FileHeight = 16;
    m_.LumaPitch = m_.LumaRows = 16;
    m_.ChromaWidth = m_.ChromaHeight = 8;
    m_.BlockColumns = 1;
    m_.BlockCount = 1;
    m_.FrameCount = m_.IndexEntryCount = count;
    m_.DataSize = offset - 8;
    m_.Flags = desc.Flags;
    m_.FrameRateNumerator = m_.FileRateNumerator = desc.RateNumerator;
    m_.FrameRateDenominator = m_.FileRateDenominator = desc.RateDenominator;
    // Two frame times in milliseconds, 80 at 25 frames per second.
    m_.LateThreshold = desc.RateNumerator ? 2000 * desc.RateDenominator / desc.RateNumerator : 2000;
    m_.HistoryLength = desc.RateDenominator
                           ? (desc.RateNumerator + desc.RateDenominator / 2) / desc.RateDenominator
                           : 1;
    // Rates below half a frame per second round to 0, and HistoryBytes would then wrap around.
    if (m_.HistoryLength == 0) m_.HistoryLength = 1;
    m_.HistoryBytes = 4 * m_.HistoryLength - 4;
    history_.assign(HistoryArrayCount * m_.HistoryLength, 0);
    for (uint32_t a = 0; a < HistoryArrayCount; ++a)
        m_.History[a] = history_.data() + a * m_.HistoryLength;
    blockMap_.assign(m_.BlockCount + 16, 0);
    m_.BlockMap = blockMap_.data();
    const uint32_t planeBytes = 16 * 16 + 2 * 8 * 8;
    planes_.assign(2 * planeBytes, 0);
    m_.FrameBuffers[0] = planes_.data();
    m_.FrameBuffers[1] = planes_.data() + planeBytes;
    bundles_.assign(BundleBufferCount * 64, 0);
    for (uint32_t i = 0; i < BundleBufferCount; ++i) m_.BundleBuffers[i] = bundles_.data() + 64 * i;
    m_.PreloadedData = data_.data();
    m_.FrameIndex = index_.data();
    m_.AudioTrackCount = desc.AudioTrackCount;
    // One spare entry keeps the pointers valid for a movie without audio tracks.
    trackFormat_.assign(desc.AudioTrackCount + 1, 0);
    trackId_.assign(desc.AudioTrackCount + 1, 0);
    trackMax_.assign(desc.AudioTrackCount + 1, 0);
    m_.TrackFormat = trackFormat_.data();
    m_.TrackId = trackId_.data();
    m_.TrackMaxDecodedBytes = trackMax_.data();

    // Sized once before the loop, because the track addresses are handed out while the devices are
    // attached.
    tracks_.resize(desc.Tracks.empty() ? 1 : desc.Tracks.size());
    std::memset(tracks_.data(), 0, tracks_.size() * sizeof(AudioTrack));
    for (const HandTrack &ht : desc.Tracks) {
        const size_t i = playing_.size();
        playing_.push_back(ht.FileTrack);
        devices_.push_back(std::make_unique<ScriptedDevice>());
        AudioTrack &t = tracks_[i];
        AttachScriptedDevice(&t, devices_.back().get(), ht.Rate, ht.Bits, ht.Channels,
                             ht.Bits == 8 ? ht.SubmitUnit / 2 : ht.SubmitUnit);
        t.SubmitAlignMask = 0xFFFFFFFF;
        rings_.emplace_back(ht.RingSize, 0);
        t.RingSize = ht.RingSize;
        // Equal positions mean an empty ring only because RingFill is 0; a full ring has them
        // equal too.
        t.Ring = t.WritePos = t.ReadPos = rings_.back().data();
        t.RingEnd = t.Ring + ht.RingSize;
        // StubAudio ignores its decoder, so a dummy will do as long as StubDecoders is in place.
        t.Decoder = &decoderDummy_;
        t.Convert8 = ht.Bits == 8;
        t.LastFullFrame = ht.LastFullFrame;
        t.PrefillBytes = ht.PrefillBytes;
    }
    // Taken after the loop, since playing_ may move while it grows.
    m_.PlayingTracks = playing_.data();
    m_.PlayingTrackCount = static_cast<uint32_t>(playing_.size());
    m_.Tracks = tracks_.data();
    m_.SoundRunning = m_.PlayingTrackCount ? 1 : 0;
    m_.DecodeVideo = 1;
    m_.DirtyRectCount = -1;

    m_.CurrentFrame = 1;
    m_.LastFrame = 1;
    m_.FrameData = m_.PreloadedData;
    // The first entry carries the key frame bit, which must be masked off before subtracting.
    m_.FrameDataSize = (index_[1] & ~KeyFrameBit) - (index_[0] & ~KeyFrameBit);
    m_.LastResyncTime = FakeClock::Now();
}

HandMovie::~HandMovie() = default;

// Copies the queued bytes oldest first, wrapping at RingEnd, and leaves the ring unchanged. The
// index is that of the playing track, not the file track.
Bytes HandMovie::RingContent(uint32_t i) const {
    const AudioTrack &t = tracks_[i];
    Bytes out;
    const uint8_t *p = t.ReadPos;
    for (uint32_t k = 0; k < t.RingFill; ++k) {
        out.push_back(*p++);
        if (p == t.RingEnd) p = t.Ring;
    }
    return out;
}

// Steps the clock until the frame is due, with a limit so that a stuck schedule can't loop
// forever. The time is read before DecodeFrame because the stubs advance the clock. Moving on with
// NextFrame is left to the caller.
uint32_t HandMovie::PlayFrame() {
    for (int guard = 0; ShouldWait(&m_) && guard < 100000; ++guard) FakeClock::Advance(1);
    uint32_t t = FakeClock::Now();
    DecodeFrame(&m_);
    return t;
}

} // namespace velk::test
