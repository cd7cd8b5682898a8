/*
 * Turns a video source, an optional alpha source and audio tracks into one finished movie.
 * EncodeMovie checks the options, opens the inputs, codes the sounds and then loops over the
 * frames: it decides key or not, cuts the frame's share of audio, asks the rate control for a
 * level, has the frame coder code the picture, and hands packet and audio to the movie writer.
 * Frames take one of two paths: overlapped, where a frame is decided while the one before is
 * written, or strictly in turn, where a frame may be coded again until its size is accepted. Both
 * end in the same finish step, which must run once per frame in stream order, because rate
 * control, output position and totals advance there.
 */
#include "encoder/encoder.h"

#include "encoder/audio/audio_writer.h"
#include "encoder/bitstream/movie_writer.h"
#include "encoder/input/test_pattern.h"
#include "encoder/input/wav_reader.h"
#include "encoder/input/y4m_reader.h"
#include "encoder/movie_output.h"
#include "encoder/rate_control.h"
#include "encoder/video/frame_coder.h"
#include "velk/movie.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace velk {

namespace {

// One sound being dealt out to the frames. Written grows towards TotalBytes, and both stay
// multiples of Yield, the PCM bytes of one coded block. The destructor destroys Writer, so a copy
// would destroy it twice; the tracks are therefore held through unique_ptr.
struct AudioTrackState {
    AudioWriter *Writer = nullptr;
    uint64_t TotalBytes = 0; // PCM bytes to cover, rounded up to whole blocks
    uint64_t Written = 0;
    double BytesPerSecond = 0;
    uint32_t Yield = 0;
    uint32_t Id = 0;
    std::vector<uint8_t> Packet;
    ~AudioTrackState() { DestroyAudioWriter(Writer); }
};

// Gives one interface to a Y4M input and the built-in test pattern. Open must succeed before the
// other calls. Total returns 0 when the frame count is not known ahead, which callers have to
// handle.
class FrameSource {
  public:
    bool Open(const EncoderOptions &o, std::string *error) {
        pattern_ = o.TestPattern;
        if (pattern_) {
            if (o.PatternWidth == 0 || o.PatternHeight == 0 || o.PatternWidth > MaxFrameSide ||
                o.PatternHeight > MaxFrameSide || o.PatternFrames == 0) {
                *error = "bad test pattern size";
                return false;
            }
            info_.Width = o.PatternWidth;
            info_.Height = o.PatternHeight;
            info_.FpsNumerator = 30;
            info_.FpsDenominator = 1;
            total_ = o.PatternFrames;
            return true;
        }
        // Standard input returns here without setting total_, so Total stays 0 and the movie's
        // length remains open until the input ends. Info still works because it asks the reader
        // directly when no pattern is used.
        if (o.Input == "-") return reader_.Attach(stdin, error);
        if (!reader_.Open(o.Input, error)) return false;
        info_ = reader_.Info();
        total_ = reader_.EstimateFrames();
        return true;
    }
    const Y4mInfo &Info() const { return pattern_ ? info_ : reader_.Info(); }
    uint32_t Total() const { return total_; }
    // Returns a positive value with a picture, 0 at the end and a negative value on an error. The
    // pattern branch counts frame_ itself, so frames come strictly in order and cannot be asked
    // for again.
    int Next(Picture &p, std::string *error) {
        if (!pattern_) return reader_.ReadFrame(p, error);
        if (frame_ >= total_) return 0;
        p.Resize(info_.Width, info_.Height);
        RenderTestPattern(frame_++, p);
        return 1;
    }

  private:
    bool pattern_ = false;
    Y4mReader reader_;
    Y4mInfo info_;
    uint32_t total_ = 0, frame_ = 0;
};

// Reads the next frame on its own thread while the current one is coded
// (reading a large frame is a serial part of every frame otherwise).
class ReadAhead {
  public:
    explicit ReadAhead(FrameSource &source) : source_(source) {}
    // An encode that fails midway returns while a read may still be running, and that read uses
    // source_, spare_ and error_. Waiting here keeps them alive until the thread is done; for the
    // same reason the source has to be declared before its ReadAhead.
    ~ReadAhead() {
        if (pending_.valid()) pending_.wait();
    }
    // The next frame into p, as FrameSource::Next; then starts reading the
    // one after unless `more` is false.
    int Next(Picture &p, std::string *error, bool more) {
        int got;
        // get() joins the reading thread, so spare_ and error_ can be touched after it without a
        // lock. The swap hands over the picture without copying it and leaves the caller's old
        // buffers in spare_ for the next read.
        if (pending_.valid()) {
            got = pending_.get();
            std::swap(p, spare_);
            if (got < 0) *error = error_;
        } else {
            got = source_.Next(p, error);
        }
        // Nothing is started after an end or an error, so the source is not asked again past its
        // last frame. With more false, no frame beyond the wanted count is read, which matters for
        // a pipe.
        if (got > 0 && more)
            pending_ =
                std::async(std::launch::async, [this] { return source_.Next(spare_, &error_); });
        return got;
    }

  private:
    FrameSource &source_;
    Picture spare_;
    std::string error_;
    std::future<int> pending_;
};

// Returns 0 to 255, looking at one pixel in sixteen. Both pictures must have the same size, since
// b is indexed with a's width. Pictures without pixels give 0, so they count as no change.
uint32_t SceneChange(const Picture &a, const Picture &b) {
    // Mean absolute luma difference on a sparse grid.
    uint64_t sum = 0, n = 0;
    for (uint32_t y = 0; y < a.Height; y += 4)
        for (uint32_t x = 0; x < a.Width; x += 4) {
            const size_t i = size_t(y) * a.Width + x;
            sum += uint64_t(std::abs(int(a.Y[i]) - int(b.Y[i])));
            ++n;
        }
    return n ? uint32_t(sum / n) : 0;
}

// Coded bytes of a whole track at one band SNR, in packets of whole blocks.
uint64_t CodedAudioBytes(const WavAudio &wav, uint32_t mode, float qualityDb) {
    AudioWriterOptions ao;
    ao.QualityDb = qualityDb;
    AudioWriter *w = CreateAudioWriter(wav.Rate, wav.Channels, mode, &ao);
    if (!w) return 0;
    AudioWriterPush(w, wav.Samples.data(), wav.FrameCount());
    AudioWriterFinish(w);
    const uint64_t yield = AudioWriterBlockYield(w);
    // Two bytes per sample, rounded up to whole blocks. For example, 1000 samples are 2000 bytes;
    // with a yield of 768 that becomes (2000 + 767) / 768 = 3 blocks, or 2304 bytes.
    const uint64_t total = (uint64_t(wav.Samples.size()) * 2 + yield - 1) / yield * yield;
    uint64_t bytes = 0;
    std::vector<uint8_t> packet;
    for (uint64_t done = 0; done < total;) {
        const uint64_t chunk = std::min(total - done, yield * 32);
        packet.clear();
        if (!AudioWriterPacket(w, uint32_t(chunk), packet)) break;
        bytes += packet.size();
        done += chunk;
    }
    DestroyAudioWriter(w);
    return bytes;
}

// The band SNR whose coded size comes nearest to kbps without passing it
// (the size grows with the SNR); found by bisection.
float QualityForBitrate(const WavAudio &wav, uint32_t mode, uint32_t kbps) {
    const double seconds = double(wav.FrameCount()) / wav.Rate;
    const double target = kbps * 1000.0 / 8 * seconds;
    float lo = 1, hi = 120;
    // If even the lowest SNR reaches the target there is nothing to search, and that SNR is used
    // although it may pass the target. Otherwise lo remains a value whose coded size was tested
    // and found not to exceed the target, which is why lo is returned and not mid.
    if (double(CodedAudioBytes(wav, mode, lo)) >= target) return lo;
    // Twelve halvings narrow the span of 119 dB to about 0.03 dB. Each one codes the whole track,
    // so more steps cost real time.
    for (int i = 0; i < 12; ++i) {
        const float mid = 0.5f * (lo + hi);
        (double(CodedAudioBytes(wav, mode, mid)) > target ? hi : lo) = mid;
    }
    return lo;
}

} // namespace

// Gives 0 for a plane without samples, such as an absent alpha plane, and caps at 99 dB, so that a
// lossless plane does not become infinite. A mean squared error of 1 gives 10 * log10(65025),
// about 48.1 dB.
double PlaneQuality::Psnr() const {
    if (!Samples) return 0;
    const double mse = SquaredError / double(Samples);
    return mse <= 0 ? 99.0 : std::min(99.0, 10 * std::log10(255.0 * 255.0 / mse));
}

double EncodeSummary::BitsPerPixel() const {
    const double pixels = double(Width) * Height * Frames;
    return pixels ? double(VideoBytes) * 8 / pixels : 0;
}

// Maps quality 100 to level 0 and quality 0 to level 15, linearly: quality 80 becomes 20 * 15 /
// 100 = 3. Values outside 0 to 100 are clamped first. LevelToLambda then splits the fractional
// level into a whole level and a lambda.
void QualityToLevel(double quality, int *level, float *lambda) {
    quality = std::clamp(quality, 0.0, 100.0);
    LevelToLambda((100 - quality) * 15 / 100, level, lambda);
}

// Returns false with a reason in *error, so error must not be null; summary may be null and
// progress empty. The summary is filled only on success. A first pass may run without an output
// path, since its product is the statistics file.
bool EncodeMovie(const EncoderOptions &o, EncodeSummary *summary, std::string *error,
                 const ProgressFn &progress) {
    const auto start = std::chrono::steady_clock::now();
    const bool firstPass = o.Pass == 1;
    if (o.Output.empty() && !firstPass) {
        *error = "no output file given (-o)";
        return false;
    }
    if (o.Pass > 2 || (o.Pass && o.StatsPath.empty())) {
        *error = o.Pass > 2 ? "the pass must be 1 or 2"
                            : "two-pass coding needs a statistics file (--stats)";
        return false;
    }
    if (o.Revision != 'f' && o.Revision != 'g' && o.Revision != 'h' && o.Revision != 'i') {
        *error = "revision must be f, g, h or i";
        return false;
    }
    if (o.ScaleMode > 6) {
        *error = "scale mode must be 0 to 6";
        return false;
    }
    FrameSource source;
    if (!source.Open(o, error)) return false;
    const Y4mInfo info = source.Info();
    uint32_t fpsN = o.FpsNumerator, fpsD = o.FpsDenominator;
    // The rate comes from the options, then from the input, then falls back to 30. Each source
    // counts only if both halves are non-zero, so a numerator given without a denominator is
    // ignored, and fps below never divides by zero.
    if (!fpsN || !fpsD) {
        fpsN = info.FpsNumerator;
        fpsD = info.FpsDenominator;
    }
    if (!fpsN || !fpsD) {
        fpsN = 30;
        fpsD = 1;
    }
    const double fps = double(fpsN) / fpsD;
    const bool grayscale = o.Grayscale || info.Chroma == Y4mChroma::Mono;

    // Alpha source.
    std::unique_ptr<Y4mReader> alphaReader;
    const bool hasAlpha = !o.Alpha.empty() || (o.TestPattern && o.PatternAlpha);
    if (!o.Alpha.empty()) {
        alphaReader = std::make_unique<Y4mReader>();
        if (!alphaReader->Open(o.Alpha, error)) return false;
        const Y4mInfo &ai = alphaReader->Info();
        if (ai.Chroma != Y4mChroma::Mono) {
            *error = o.Alpha + ": the alpha input must be a C mono Y4M";
            return false;
        }
        if (ai.Width != info.Width || ai.Height != info.Height) {
            *error = o.Alpha + ": alpha size " + std::to_string(ai.Width) + "x" +
                     std::to_string(ai.Height) + " differs from the video size " +
                     std::to_string(info.Width) + "x" + std::to_string(info.Height);
            return false;
        }
    }

    // Audio tracks.
    std::vector<std::unique_ptr<AudioTrackState>> tracks;
    bitstream::MovieInfo movie;
    movie.Revision = o.Revision;
    movie.Width = info.Width;
    movie.Height = info.Height;
    movie.FrameRateNumerator = fpsN;
    movie.FrameRateDenominator = fpsD;
    movie.HeaderFlags = (grayscale ? HeaderFlagGrayscale : 0u) | (hasAlpha ? HeaderFlagAlpha : 0u) |
                        (o.ScaleMode << 28);
    std::vector<WavAudio> sounds;
    std::vector<uint32_t> ids;
    std::vector<float> qualities;
    for (size_t i = 0; i < o.Audio.size(); ++i) {
        WavAudio wav;
        if (!ReadWav(o.Audio[i].Path, &wav, error)) return false;
        sounds.push_back(std::move(wav));
        // A track without an identifier gets its position in the option list. That can collide
        // with one given explicitly, which the pairwise check below turns into an error.
        ids.push_back(o.Audio[i].HasId ? o.Audio[i].Id : uint32_t(i));
    }
    if (o.TestPattern && o.PatternTone && o.Audio.empty()) {
        WavAudio tone;
        // The tone lasts a second longer than the video because audio is sent 0.75 seconds ahead
        // of the picture; the lead then finds sound right up to the last frame.
        MakeTestTone(22050, o.PatternFrames / fps + 1.0, &tone);
        sounds.push_back(std::move(tone));
        ids.push_back(0);
    }
    for (size_t i = 0; i < sounds.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (ids[j] == ids[i]) {
                *error = "two audio tracks have the identifier " + std::to_string(ids[i]);
                return false;
            }
        auto t = std::make_unique<AudioTrackState>();
        AudioWriterOptions ao;
        ao.QualityDb = o.AudioQuality;
        // The bitrate overrides the quality option, at the price of up to thirteen trial codings
        // of the track. An empty track skips the search, as it has no duration to derive a target
        // from.
        if (o.AudioBitrateKbps && !sounds[i].Samples.empty())
            ao.QualityDb = QualityForBitrate(sounds[i], o.AudioMode, o.AudioBitrateKbps);
        qualities.push_back(ao.QualityDb);
        t->Writer = CreateAudioWriter(sounds[i].Rate, sounds[i].Channels, o.AudioMode, &ao);
        if (!t->Writer) {
            *error = "cannot code audio at " + std::to_string(sounds[i].Rate) + " Hz, " +
                     std::to_string(sounds[i].Channels) + " channels";
            return false;
        }
        // The whole track goes in and is finished before the first frame, so the frame loop can
        // take packets whenever the lead calls for them without feeding more samples.
        AudioWriterPush(t->Writer, sounds[i].Samples.data(), sounds[i].FrameCount());
        AudioWriterFinish(t->Writer);
        t->Yield = AudioWriterBlockYield(t->Writer);
        const uint64_t pcm = uint64_t(sounds[i].Samples.size()) * 2;
        t->TotalBytes = (pcm + t->Yield - 1) / t->Yield * t->Yield;
        t->BytesPerSecond = double(sounds[i].Rate) * sounds[i].Channels * 2;
        t->Id = ids[i];
        bitstream::MovieTrackInfo ti;
        ti.Format = AudioWriterTrackFormat(t->Writer);
        ti.Id = t->Id;
        movie.Tracks.push_back(ti);
        tracks.push_back(std::move(t));
    }
    sounds.clear();

    bitstream::VideoFormat format;
    format.Width = info.Width;
    format.Height = info.Height;
    format.Revision = o.Revision;
    format.Alpha = hasAlpha;
    format.Grayscale = grayscale;
    FrameCoderOptions fo;
    fo.Effort = o.Speed == Preset::Fast ? 0 : o.Speed == Preset::Medium ? 1 : 2;
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one
    // thread.
    fo.Threads = o.Threads ? o.Threads : std::max(1u, std::thread::hardware_concurrency());
    // The least a frame costs (below) takes a whole frame's description:
    // made beside the coder's own.
    std::future<size_t> floorBytes = std::async(std::launch::async, [&format]() -> size_t {
        std::vector<uint8_t> still;
        if (!bitstream::BuildVideoPacket(format, bitstream::MakeFrame(format), still)) return 0;
        return still.size();
    });
    FrameCoder coder(format, fo);
    bitstream::MovieWriter writer(movie);

    EncodeSummary sum;
    sum.Width = info.Width;
    sum.Height = info.Height;
    sum.FramesPerSecond = fps;
    sum.AudioTracks = uint32_t(tracks.size());
    sum.AudioQualityDb = qualities;

    // At least 1, so an interval of zero seconds makes each frame a key frame instead of breaking
    // the count.
    const uint32_t keyInterval = std::max(1u, uint32_t(std::lround(o.KeyIntervalSeconds * fps)));
    uint32_t sinceKey = 0;
    // The frame limit lowers a known length but cannot raise it; with an unknown length the limit
    // itself stands in. 0 means that neither is known, so code below has to treat it as unknown
    // and not as an empty movie.
    const uint32_t total =
        o.MaxFrames ? std::min(o.MaxFrames, source.Total() ? source.Total() : o.MaxFrames)
                    : source.Total();
    // Written as it is made where the frames are counted ahead.
    std::optional<MovieOutput> output;
    if (o.OutputFile >= 0)
        output.emplace(o.OutputFile,
                       total && !(firstPass && o.Output.empty())
                           ? bitstream::MovieWriter::HeadBytes(uint32_t(movie.Tracks.size()), total)
                           : 0);
    size_t handed = 0; // packet bytes given to the output
    std::vector<std::span<const uint8_t>> newBytes;
    FirstPassStats firstPassIn, firstPassOut;
    if (o.Pass == 2) {
        if (!ReadFirstPassStats(o.StatsPath, &firstPassIn, error)) return false;
        // The statistics are matched to frames by number, so size and frame count must agree with
        // this input. When the input's length is unknown, the count cannot be compared and the
        // statistics' own count is used for TotalFrames.
        if (firstPassIn.Width != info.Width || firstPassIn.Height != info.Height ||
            (total && firstPassIn.Frames.size() != total)) {
            *error = o.StatsPath + ": the statistics are of another movie";
            return false;
        }
    }
    firstPassOut.Width = info.Width;
    firstPassOut.Height = info.Height;
    RateControlOptions ro;
    ro.Fps = fps;
    ro.Quality = o.Quality;
    ro.BitrateKbps = o.BitrateKbps;
    ro.MaxRateKbps = o.MaxRateKbps;
    ro.TotalFrames = o.Pass == 2 ? uint32_t(firstPassIn.Frames.size()) : total;
    ro.KeyInterval = keyInterval;
    // Least a frame can cost: every block of every plane unchanged, as written.
    ro.FloorBytes = double(floorBytes.get());
    if (ro.FloorBytes == 0) {
        *error = "internal error: the frame writer refused an unchanged frame";
        return false;
    }
    // A frame's own fixed costs come to about three bytes per block row of
    // each plane (measured; it scales the size model, not a bound).
    ro.FixedBytes =
        64.0 + 3.0 * ((info.Height + 7) / 8) * (hasAlpha ? 2 : 1) * (grayscale ? 1 : 1.5);
    ro.Stats = o.Pass == 2 ? &firstPassIn : nullptr;
    ro.FirstPass = firstPass;
    RateControl rate(ro);
    const uint32_t window = rate.Window();
    std::deque<size_t> peakWindow; // the last second's frame packets
    double peakBytes = 0;

    Picture picture, alphaPicture, previous;
    std::vector<uint8_t> packet;
    struct FrameAudio {
        std::vector<std::vector<uint8_t>> Packets;
        size_t Bytes = 0; // in the frame packet, size words included
    };
    std::deque<FrameAudio> audioAhead;
    // A frame decided, with what its packet's bookkeeping needs.
    struct Decided {
        bool Key = false;
        double Level = 0;
        std::vector<std::vector<uint8_t>> Audio;
        size_t AudioBytes = 0;
        FrameStats Stats;
    };
    // Frame packets are padded to even length in the file.
    auto FrameBytes = [](const Decided &d, const std::vector<uint8_t> &video) {
        // The extra byte covers the padding whether or not it is needed, so the figure given to
        // the rate control is an upper bound.
        return video.size() + d.AudioBytes + 1;
    };
    // Where no frame's level depends on the sizes before it, each frame is
    // decided while the previous one's packet is written.
    const bool overlap = !firstPass && !rate.FollowsSizes();
    std::optional<Decided> waiting;
    // Books one finished frame. The level and key flag come from d and not from the loop's
    // variables, because on the overlapped path the loop is already at the following frame.
    auto finish = [&](Decided &d, const std::vector<uint8_t> &video) {
        const size_t frameBytes = FrameBytes(d, video);
        rate.Commit(d.Level, d.Key, video.size(), frameBytes);
        firstPassOut.Frames.push_back({d.Key, d.Level, uint32_t(video.size())});
        std::vector<std::span<const uint8_t>> audioSpans;
        for (auto &a : d.Audio) audioSpans.emplace_back(a.data(), a.size());
        if (!writer.AddFrame(d.Key, audioSpans, video)) {
            *error = "the movie would outgrow the format's 4 GiB";
            return false;
        }
        // Only the bytes added since the last call are passed on: handed marks how far the output
        // has got, and moving it to PacketBytes afterwards keeps a packet from being sent twice.
        if (output) {
            newBytes.clear();
            writer.PacketSpans(handed, newBytes);
            for (std::span<const uint8_t> bytes : newBytes) output->Add(bytes);
            handed = writer.PacketBytes();
        }
        // Quality against the source (measured by the frame coder's bands).
        const uint64_t lumaSamples = uint64_t(info.Width) * info.Height,
                       chromaSamples = uint64_t(picture.ChromaWidth()) * picture.ChromaHeight();
        const uint64_t samples[4] = {lumaSamples, grayscale ? 0 : chromaSamples,
                                     grayscale ? 0 : chromaSamples, hasAlpha ? lumaSamples : 0};
        for (int i = 0; i < 4; ++i) {
            sum.Planes[i].SquaredError += double(d.Stats.SquaredError[i]);
            sum.Planes[i].Samples += samples[i];
        }
        sum.Blocks.Add(d.Stats.Blocks);
        sum.VideoBytes += video.size();
        sum.AudioBytes += d.AudioBytes;
        // A sliding sum over the last window frames: the new packet is added first and the oldest
        // leaves once there are too many. The highest sum becomes the peak. Audio and padding
        // count here, unlike in VideoBytes.
        peakWindow.push_back(frameBytes);
        peakBytes += double(frameBytes);
        if (peakWindow.size() > window) {
            peakBytes -= double(peakWindow.front());
            peakWindow.pop_front();
        }
        sum.PeakKbps = std::max(sum.PeakKbps, peakBytes * 8 / 1000);
        ++sum.Frames;
        sum.KeyFrames += d.Key;
        if (progress) progress(sum.Frames, total);
        return true;
    };
    // Takes the frame number counted from 1, while the loop counts from 0.
    auto refused = [&](uint32_t frame, const char *why) {
        *error = std::string("internal error: the frame writer refused frame ") +
                 std::to_string(frame) + (why ? std::string(": ") + why : std::string());
        return false;
    };
    ReadAhead reader(source);
    // With the overlap, the next picture is taken (and compared with this
    // one) while this frame is decided.
    Picture next;
    int nextGot = -2; // -2: not taken yet
    uint32_t nextChange = 0;
    for (uint32_t f = 0;; ++f) {
        if (o.MaxFrames && f >= o.MaxFrames) break;
        // On the overlapped path the picture was already read during the previous turn, together
        // with its scene difference. An end or error found then is acted on here, once the earlier
        // frame has been dealt with.
        const bool taken = nextGot != -2;
        int got;
        if (taken) {
            got = nextGot;
            nextGot = -2;
            std::swap(picture, next);
        } else {
            got = reader.Next(picture, error, !o.MaxFrames || f + 1 < o.MaxFrames);
        }
        if (got < 0) return false;
        if (got == 0) break;
        if (hasAlpha) {
            if (alphaReader) {
                const int a = alphaReader->ReadFrame(alphaPicture, error);
                if (a < 0) {
                    *error = o.Alpha + ": " + *error;
                    return false;
                }
                if (a == 0) {
                    *error = o.Alpha + ": the alpha input has fewer frames than the video";
                    return false;
                }
            } else {
                alphaPicture.Resize(info.Width, info.Height);
                RenderTestAlpha(f, alphaPicture);
            }
        }
        if (grayscale) {
            // Neutral chroma removes the input's colour before the frame coder sees the picture.
            // Luma is untouched, so scene differences are not affected.
            std::fill(picture.U.begin(), picture.U.end(), uint8_t(128));
            std::fill(picture.V.begin(), picture.V.end(), uint8_t(128));
        }
        // The first frame must be a key frame. sinceKey counts the frames after the last one: with
        // an interval of 3 it reads 0, 1 and 2 before frames 1, 2 and 3, so frame 3 is the next
        // key.
        bool key = f == 0 || sinceKey + 1 >= keyInterval;
        if (!key && o.SceneCuts && (taken ? nextChange : SceneChange(picture, previous)) > 40)
            key = true;

        // Audio does not depend on the video, so it is made a window ahead:
        // the peak-rate budget then knows what the coming frames' audio takes.
        while (audioAhead.size() < size_t(rate.CapsPeak() ? window : 1)) {
            // The queue's front belongs to frame f, so its length gives the number of the frame to
            // make audio for. Packets must be cut in frame order because Written moves on with
            // each.
            const uint32_t af = f + uint32_t(audioAhead.size());
            FrameAudio fa;
            fa.Packets.resize(tracks.size());
            for (size_t t = 0; t < tracks.size(); ++t) {
                AudioTrackState &tr = *tracks[t];
                // A pre-roll first, then what keeps the lead.
                const double want =
                    std::min(double(tr.TotalBytes), tr.BytesPerSecond * (0.75 + af / fps));
                uint64_t bytes = 0;
                if (want > double(tr.Written)) {
                    const double missing = want - double(tr.Written);
                    // The first frame rounds up to be sure of its 0.75 seconds; later ones round
                    // down and wait for a whole block. At 44100 Hz stereo and 30 fps, frame 0
                    // wants 132300 bytes; with a yield of 7680 that is 18 blocks, 138240 bytes.
                    // Frame 1 wants 138180 and gets nothing, and frame 3 wants 149940 and gets one
                    // block.
                    const uint64_t blocks = af == 0 ? uint64_t(std::ceil(missing / tr.Yield))
                                                    : uint64_t(missing / tr.Yield);
                    bytes = std::min<uint64_t>(blocks * tr.Yield, tr.TotalBytes - tr.Written);
                }
                if (bytes) {
                    if (!AudioWriterPacket(tr.Writer, uint32_t(bytes), fa.Packets[t])) {
                        *error = "the audio writer refused a packet";
                        return false;
                    }
                    tr.Written += bytes;
                }
                // The size word is counted even for a track that sends nothing with this frame.
                fa.Bytes += 4 + fa.Packets[t].size();
            }
            audioAhead.push_back(std::move(fa));
        }
        std::vector<std::vector<uint8_t>> audioPackets = std::move(audioAhead.front().Packets);
        const size_t audioBytes = audioAhead.front().Bytes;
        audioAhead.pop_front();

        std::deque<size_t> futureAudio;
        for (const FrameAudio &a : audioAhead) futureAudio.push_back(a.Bytes);
        Decided now{key, 0, std::move(audioPackets), audioBytes, {}};
        const char *why = nullptr;
        // On the overlapped path this runs before the previous frame's size has been committed,
        // which is allowed only because the levels do not follow the sizes there.
        double frameLevel = rate.StartLevel(key);
        if (overlap) {
            // The level does not follow the sizes: this frame is decided
            // while the last one's packet is written.
            int level;
            float lambda;
            LevelToLambda(frameLevel, &level, &lambda);
            coder.StartFrame(picture, hasAlpha ? &alphaPicture : nullptr, key, level, lambda);
            // The next picture first: the last packet's writing waits behind
            // this frame's bands, and the next frame behind this work.
            if (!o.MaxFrames || f + 1 < o.MaxFrames) {
                nextGot = reader.Next(next, error, !o.MaxFrames || f + 2 < o.MaxFrames);
                if (nextGot > 0) coder.Lookahead(next);
                // The comparison has to be made now: by the next turn, picture and next have been
                // swapped and this picture has moved to previous.
                if (nextGot > 0 && o.SceneCuts) nextChange = SceneChange(next, picture);
            }
            if (waiting) {
                // The packet taken here is that of the waiting frame, one before f, so f is
                // already its number counted from 1. It has to be taken and finished before
                // waiting is overwritten below.
                if (!coder.TakePacket(packet, &why)) return refused(f, why);
                if (!finish(*waiting, packet)) return false;
            }
            coder.WaitDecided(&now.Stats);
            coder.Commit();
            now.Level = frameLevel;
            waiting = std::move(now);
        } else {
            // Codes the current picture at a given level into packet and now.Stats, replacing what
            // an earlier attempt left there. now.Key is read at each call, so a demotion takes
            // effect on the next attempt.
            auto code = [&](double codeLevel, bool repeat) {
                int level;
                float lambda;
                LevelToLambda(codeLevel, &level, &lambda);
                if (repeat) lambda = 1e9f; // every block unchanged
                return coder.EncodeFrame(picture, hasAlpha ? &alphaPicture : nullptr, now.Key,
                                         level, lambda, packet, &now.Stats, &why);
            };
            // The first pass learns how the size follows the level from a
            // second coding of some frames.
            size_t probeBytes = 0;
            const double probeLevel = std::min(MaxRateLevel, frameLevel + 3);
            // Probes frames 5, 15, 25 and so on, three levels higher or up to the highest level.
            // The probe comes before the real coding so that packet and now.Stats end up holding
            // the frame that is kept.
            if (firstPass && f % 10 == 5 && probeLevel > frameLevel) {
                if (!code(probeLevel, false)) return refused(f + 1, why);
                probeBytes = packet.size();
            }
            // Codes, asks the rate control and codes again until the size is accepted. A demoted
            // key frame restarts at the level of an ordinary frame; otherwise the verdict names
            // the next level. A repeat is the last resort and is taken without another check.
            for (bool repeat = false;;) {
                if (!code(frameLevel, repeat)) return refused(f + 1, why);
                if (repeat) break;
                const RateControl::Verdict v = rate.Check(frameLevel, now.Key, packet.size(),
                                                          FrameBytes(now, packet), futureAudio);
                if (v.Accept) break;
                repeat = v.Repeat;
                if (v.Demote) {
                    now.Key = false;
                    frameLevel = rate.StartLevel(false);
                } else if (!repeat) {
                    frameLevel = v.NextLevel;
                }
            }
            if (probeBytes) rate.LearnSlope(frameLevel, packet.size(), probeLevel, probeBytes);
            // Several attempts may have been made, but the coder is committed once, after the last
            // of them.
            coder.Commit();
            now.Level = frameLevel;
            if (!finish(now, packet)) return false;
        }
        // Read back because the rate control may have demoted the frame, in which case the key
        // interval keeps running. now may have been moved into waiting, but moving leaves a plain
        // bool intact.
        key = now.Key;
        sinceKey = key ? 0 : sinceKey + 1;
        std::swap(previous, picture);
    }
    // The overlapped path leaves the loop with its last frame decided but not yet written.
    if (waiting) {
        const char *why = nullptr;
        if (!coder.TakePacket(packet, &why)) return refused(sum.Frames + 1, why);
        if (!finish(*waiting, packet)) return false;
    }
    if (sum.Frames == 0) {
        *error = "the input has no frames";
        return false;
    }
    if (firstPass) {
        firstPassOut.Slope = rate.Slope();
        if (!WriteFirstPassStats(o.StatsPath, firstPassOut, error)) return false;
    }
    // Written from where the packets are: a copy of a large movie is a
    // serial tail of its own.
    std::vector<uint8_t> head;
    const std::vector<std::span<const uint8_t>> pieces = writer.Pieces(head);
    sum.Bytes = 0;
    for (std::span<const uint8_t> piece : pieces) sum.Bytes += piece.size();
    // A first pass without an output path has assembled the packets in memory just for the
    // statistics and the reported size, so nothing is written.
    if (firstPass && o.Output.empty()) {
        sum.Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (summary) *summary = sum;
        return true;
    }
    // An open file handle takes precedence, then the caller's own write function, then the path.
    // With the handle the packets have already been passed on, and Finish receives the head's real
    // length now that the frames are counted.
    if (output) {
        if (!output->Finish(pieces, head.size(), error)) {
            *error = o.Output + ": " + *error;
            return false;
        }
    } else if (o.WriteOutput) {
        if (!o.WriteOutput(pieces, error)) return false;
    } else if (!WriteMovieFile(o.Output, pieces, error)) {
        return false;
    }
    sum.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (summary) *summary = sum;
    return true;
}

// Writes the pieces one after another and replaces an existing file of that name. On failure the
// partial file is removed, so that a truncated movie is not left behind.
bool WriteMovieFile(const std::string &path, std::span<const std::span<const uint8_t>> pieces,
                    std::string *error) {
    FILE *out = fopen(path.c_str(), "wb");
    if (!out) {
        *error = path + ": cannot create the file";
        return false;
    }
    bool ok = true;
    for (std::span<const uint8_t> piece : pieces)
        ok = ok && fwrite(piece.data(), 1, piece.size(), out) == piece.size();
    // The file is closed even after a failed write, and the result of closing counts too, since
    // buffered data may fail to reach the disk only then.
    if (fclose(out) != 0 || !ok) {
        remove(path.c_str());
        *error = path + ": write error";
        return false;
    }
    return true;
}

} // namespace velk
