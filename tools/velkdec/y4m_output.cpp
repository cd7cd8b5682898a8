/* YUV4MPEG2 output: the colour planes as 4:2:0 (C420jpeg), the alpha plane
 * as a monochrome stream, cropped to the file's size, frames in order. */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/safe_output.h"
#include "tools/velkdec/velkdec.h"

namespace velkdec {

namespace {

// One instance writes one stream, either colour or alpha. Begin must come first: it opens the file
// and sizes the frame buffer that Frame fills and writes in a single call, and Finish commits the
// result.
class Y4mOutput final : public Output {
  public:
    Y4mOutput(std::string path, bool alpha) : path_(std::move(path)), alpha_(alpha) {}

    bool Begin(Movie *movie, std::string &error) override {
        if (alpha_ && !(movie->HeaderFlags & HeaderFlagAlpha)) {
            error = "the movie has no alpha plane";
            return false;
        }
        if (!out_.Open(path_, &error)) return false;
        file_ = out_.File();
        const FrameView v = ViewOf(movie);
        // The cast to size_t keeps the products out of 32-bit arithmetic. A 320x240 movie with
        // 160x120 chroma needs 76800 + 2 * 19200 = 115200 bytes, its alpha stream only the 76800.
        frame_.resize(size_t(v.Width) * v.Height +
                      (alpha_ ? 0 : 2 * size_t(v.ChromaWidth) * v.ChromaHeight));
        const int n = std::fprintf(file_, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 %s\n", v.Width,
                                   v.Height, movie->FileRateNumerator, movie->FileRateDenominator,
                                   alpha_ ? "Cmono" : "C420jpeg");
        return n > 0 || Fail(error);
    }

    bool Frame(Movie *movie, uint32_t, std::string &error) override {
        const FrameView v = ViewOf(movie);
        uint8_t *out = frame_.data();
        // Copies the visible part of a plane row by row, since the pitch may be wider than the
        // picture. `out` is shared by reference and keeps advancing, so the order of the calls is
        // the order of the planes in the file.
        auto crop = [&](const uint8_t *plane, uint32_t pitch, uint32_t w, uint32_t h) {
            for (uint32_t y = 0; y < h; ++y, out += w) {
                if (plane)
                    std::memcpy(out, plane + size_t(y) * pitch, w);
                else
                    std::memset(out, 128, w); // grayscale: neutral chroma
            }
        };
        if (alpha_) {
            if (!v.Alpha) {
                error = "alpha plane not decoded";
                return false;
            }
            crop(v.Alpha, v.LumaPitch, v.Width, v.Height);
        } else {
            crop(v.Y, v.LumaPitch, v.Width, v.Height);
            crop(v.Cb, v.ChromaPitch, v.ChromaWidth, v.ChromaHeight);
            crop(v.Cr, v.ChromaPitch, v.ChromaWidth, v.ChromaHeight);
        }
        if (std::fputs("FRAME\n", file_) < 0 ||
            std::fwrite(frame_.data(), 1, frame_.size(), file_) != frame_.size())
            return Fail(error);
        return true;
    }

    bool Finish(Movie *, std::string &error) override {
        // The stream belongs to out_, so the borrowed pointer is dropped before the commit.
        file_ = nullptr;
        return out_.Commit(&error);
    }

  private:
    bool Fail(std::string &error) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }

    std::string path_;
    bool alpha_;
    velktool::SafeOutput out_;
    FILE *file_ = nullptr;
    std::vector<uint8_t> frame_;
};

} // namespace

void AddY4mOutputs(const Options &options, std::vector<std::unique_ptr<Output>> &outputs) {
    // Colour and alpha are independent outputs with their own files, so a run may have either,
    // both or neither.
    if (!options.Y4m.empty()) outputs.push_back(std::make_unique<Y4mOutput>(options.Y4m, false));
    if (!options.Alpha.empty()) outputs.push_back(std::make_unique<Y4mOutput>(options.Alpha, true));
}

} // namespace velkdec
