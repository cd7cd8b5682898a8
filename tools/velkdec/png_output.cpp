// velkdec --png / --rgb: frames converted by CopyToBuffer into one of the
// fifteen layouts (--layout, default Rgb24), at the movie's size after its
// doubling mode. --png writes one PNG per frame (RGB, RGBA for layouts with
// alpha; the YUV layouts have no PNG form and are refused by the options);
// --rgb appends the converted rows of every frame, unpadded, to one raw file.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/safe_output.h"
#include "tools/velkdec/velkdec.h"
#include "velk/convert.h"

namespace velkdec {

namespace {

struct NamedLayout {
    const char *name;
    uint32_t type;
};

// Packed16 and Rgb565 share one code, so both parse to the same type, while a lookup by type stops
// at the first entry and reports Packed16.
const NamedLayout Layouts[] = {
    {"Bgr24", SurfaceBgr24},       {"Rgb24", SurfaceRgb24},       {"Bgrx32", SurfaceBgrx32},
    {"Rgbx32", SurfaceRgbx32},     {"Bgra32", SurfaceBgra32},     {"Rgba32", SurfaceRgba32},
    {"Argb4444", SurfaceArgb4444}, {"Argb1555", SurfaceArgb1555}, {"Xrgb1555", SurfaceXrgb1555},
    {"Packed16", SurfaceRgb565},   {"Rgb565", SurfaceRgb565},     {"Rgb556", SurfaceRgb556},
    {"Rgb466", SurfaceRgb466},     {"Yuy2", SurfaceYuy2},         {"Uyvy", SurfaceUyvy},
    {"Yv12", SurfaceYv12},
};

// The range tests rely on the numeric order of the surface codes: 24-bit, 32-bit, 16-bit and
// packed YUV, then Yv12. The 1 returned for Yv12 covers its luma plane only; callers handle chroma
// separately.
uint32_t BytesPerPixel(uint32_t type) {
    if (type <= SurfaceRgb24) return 3;
    if (type <= SurfaceRgba32) return 4;
    if (type <= SurfaceUyvy) return 2;
    return 1;
}

// Also a test on code order: it holds only while the alpha layouts stay contiguous from Bgra32 to
// Argb1555.
bool HasAlpha(uint32_t type) {
    return type >= SurfaceBgra32 && type <= SurfaceArgb1555;
}

/* Field masks of the 16-bit layouts: blue, green, red, alpha. */
struct Masks {
    uint32_t b, g, r, a;
};
Masks MasksOf(uint32_t type) {
    switch (type) {
    case SurfaceArgb4444:
        return {0x000f, 0x00f0, 0x0f00, 0xf000};
    case SurfaceArgb1555:
        return {0x001f, 0x03e0, 0x7c00, 0x8000};
    case SurfaceXrgb1555:
        return {0x001f, 0x03e0, 0x7c00, 0};
    case SurfaceRgb565:
        return {0x001f, 0x07e0, 0xf800, 0};
    case SurfaceRgb556:
        return {0x003f, 0x07c0, 0xf800, 0};
    default:
        return {0x003f, 0x0fc0, 0xf000, 0};
    }
}

/* A field widened to 8 bits (0 and full scale map to 0 and 255). */
uint8_t Expand(uint32_t pixel, uint32_t mask) {
    // A layout without alpha has a zero mask and reads as opaque. The early return also keeps zero
    // away from __builtin_ctz, whose result is undefined for it, and from the division below.
    if (!mask) return 255;
    const uint32_t shift = uint32_t(__builtin_ctz(mask)), max = mask >> shift;
    // Adding max / 2 rounds to nearest. For a 5-bit field holding 16, max is 31 and (16 * 255 +
    // 15) / 31 gives 132.
    return uint8_t((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

class ConvertedOutput final : public Output {
  public:
    ConvertedOutput(std::string pngDir, std::string rawPath, uint32_t type,
                    std::vector<std::string> inputs)
        : pngDir_(std::move(pngDir)), rawPath_(std::move(rawPath)), type_(type),
          inputs_(std::move(inputs)) {}

    // Fixes the geometry that Frame, WriteRaw and WritePng all use, so it must run before the
    // first frame.
    bool Begin(Movie *m, std::string &error) override {
        width_ = m->Width;
        height_ = m->Height;
        const uint32_t bpp = BytesPerPixel(type_);
        // Packed rows are rounded up to a multiple of 4 bytes: 5 pixels of Rgb24 take 15 bytes and
        // get a pitch of 16. Yv12 needs an even pitch because its chroma planes use half of it.
        pitch_ = type_ == SurfaceYv12 ? (width_ + 1) & ~1u : (width_ * bpp + 3) & ~3u;
        rows_ = type_ == SurfaceYv12 ? (height_ + 1) & ~1u : height_;
        // Yv12 takes one and a half times its luma plane, the two chroma planes adding a quarter
        // each; the other layouts get twice pitch * rows. Both have 64 bytes on top.
        buffer_.assign(size_t(pitch_) * rows_ * (type_ == SurfaceYv12 ? 3 : 2) /
                               (type_ == SurfaceYv12 ? 2 : 1) +
                           64,
                       0);
        // An existing directory is accepted, so a run can write into one made earlier. Only the
        // last path component is created.
        if (!pngDir_.empty() && mkdir(pngDir_.c_str(), 0777) != 0 && errno != EEXIST) {
            error = pngDir_ + ": " + std::strerror(errno);
            return false;
        }
        if (!rawPath_.empty()) {
            if (!rawOut_.Open(rawPath_, &error)) return false;
            raw_ = rawOut_.File();
        }
        return true;
    }

    // Each call overwrites buffer_, so both outputs must take their data from it before the next
    // frame. One conversion serves both.
    bool Frame(Movie *m, uint32_t frame, std::string &error) override {
        CopyToBuffer(m, buffer_.data(), int32_t(pitch_), rows_, 0, 0, 0, 0, width_, height_,
                     type_ | CopyAll);
        if (raw_ && !WriteRaw()) {
            error = rawPath_ + ": write failed";
            return false;
        }
        if (!pngDir_.empty()) {
            char name[32];
            // Six digits is a minimum width, not a limit: the largest 32-bit number needs ten, and
            // the name still fits in 32 bytes.
            std::snprintf(name, sizeof name, "/frame_%06u.png", frame);
            if (!WritePng(pngDir_ + name, error)) return false;
        }
        return true;
    }

    // Only the raw file is left to commit here, as WritePng commits each PNG itself. With --png
    // alone there is nothing to do.
    bool Finish(Movie *, std::string &error) override {
        if (!raw_) return true;
        raw_ = nullptr;
        return rawOut_.Commit(&error);
    }

  private:
    bool WriteRaw() {
        // Rows are written without the pitch padding, so a reader of the file needs only the
        // width, height and layout.
        const uint32_t rowBytes = type_ == SurfaceYv12 ? width_ : width_ * BytesPerPixel(type_);
        for (uint32_t r = 0; r < height_; ++r)
            if (std::fwrite(buffer_.data() + size_t(r) * pitch_, 1, rowBytes, raw_) != rowBytes)
                return false;
        if (type_ == SurfaceYv12) {
            // V comes before U, each a quarter of the luma size with half its pitch. At 16x8 the
            // luma fills 128 bytes, V starts at 128 and U at 160.
            const uint8_t *v = buffer_.data() + size_t(pitch_) * rows_,
                          *u = v + size_t(pitch_) * rows_ / 4;
            for (const uint8_t *plane : {v, u})
                for (uint32_t r = 0; r < height_ / 2; ++r)
                    if (std::fwrite(plane + size_t(r) * (pitch_ / 2), 1, width_ / 2, raw_) !=
                        width_ / 2)
                        return false;
        }
        return true;
    }

    // Repacks the converted frame into tight 8-bit RGB or RGBA rows in rgb_, then writes them as
    // one file. A YUV type must not get here: the default case would read it as 16-bit pixels.
    bool WritePng(const std::string &path, std::string &error) {
        const bool alpha = HasAlpha(type_);
        const uint32_t channels = alpha ? 4 : 3;
        rgb_.resize(size_t(width_) * height_ * channels);
        for (uint32_t y = 0; y < height_; ++y) {
            const uint8_t *row = buffer_.data() + size_t(y) * pitch_;
            uint8_t *out = rgb_.data() + size_t(y) * width_ * channels;
            for (uint32_t x = 0; x < width_; ++x, out += channels) {
                switch (type_) {
                case SurfaceBgr24:
                case SurfaceBgrx32:
                case SurfaceBgra32: {
                    // The step is 3 or 4 bytes by layout; the fourth byte of an x layout is
                    // skipped because alpha is false for it.
                    const uint8_t *p = row + x * BytesPerPixel(type_);
                    out[0] = p[2], out[1] = p[1], out[2] = p[0];
                    if (alpha) out[3] = p[3];
                    break;
                }
                case SurfaceRgb24:
                case SurfaceRgbx32:
                case SurfaceRgba32: {
                    const uint8_t *p = row + x * BytesPerPixel(type_);
                    out[0] = p[0], out[1] = p[1], out[2] = p[2];
                    if (alpha) out[3] = p[3];
                    break;
                }
                default: {
                    // The pixel is assembled low byte first, whatever the host's byte order. In
                    // Argb1555 the bytes 10 80 (hex) make 0x8010, which becomes red 0, green 0,
                    // blue 132, alpha 255.
                    const uint32_t p = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
                    const Masks k = MasksOf(type_);
                    out[0] = Expand(p, k.r), out[1] = Expand(p, k.g), out[2] = Expand(p, k.b);
                    if (alpha) out[3] = Expand(p, k.a);
                }
                }
            }
        }
        png_image image;
        // libpng's simplified API expects a cleared structure with the version set before the
        // call.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = width_;
        image.height = height_;
        image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        // The check comes before Open, so a PNG path that clashes with the input movie stops the
        // run before that output is opened.
        const std::string clash = velktool::CheckOutputs(inputs_, {path});
        if (!clash.empty()) {
            error = clash;
            return false;
        }
        velktool::SafeOutput out;
        if (!out.Open(path, &error)) return false;
        // A row stride of 0 tells libpng that the rows are packed without gaps, as rgb_ is filled
        // above.
        if (!png_image_write_to_stdio(&image, out.File(), 0, rgb_.data(), 0, nullptr)) {
            error = path + ": " + image.message;
            return false;
        }
        return out.Commit(&error);
    }

    std::string pngDir_, rawPath_;
    uint32_t type_;
    uint32_t width_ = 0, height_ = 0, pitch_ = 0, rows_ = 0;
    std::vector<uint8_t> buffer_, rgb_;
    std::vector<std::string> inputs_;
    velktool::SafeOutput rawOut_;
    // Borrowed from rawOut_, which owns the file; non-null only while raw output is active, and
    // tested as that flag.
    FILE *raw_ = nullptr;
};

} // namespace

// Names are tried first, ignoring case, then a decimal code. On failure type is left unchanged.
bool ParseLayout(const char *text, uint32_t &type) {
    for (const NamedLayout &l : Layouts)
        if (strcasecmp(text, l.name) == 0) {
            type = l.type;
            return true;
        }
    char *stop = nullptr;
    unsigned long v = std::strtoul(text, &stop, 10);
    // Rejects empty text, trailing characters such as "7x", and codes outside 1 to 15. A negative
    // number wraps to a huge value in strtoul and fails the upper bound.
    if (!*text || *stop || v < 1 || v > 15) return false;
    type = uint32_t(v);
    return true;
}

uint32_t LayoutOpenFlags(uint32_t type) {
    return HasAlpha(type) ? WantAlpha : 0;
}

// Relies on the YUV codes being the last ones.
bool IsYuvLayout(uint32_t type) {
    return type >= SurfaceYuy2;
}

const char *LayoutName(uint32_t type) {
    for (const NamedLayout &l : Layouts)
        if (l.type == type) return l.name;
    return "?";
}

// A single output handles both options. The movie's path goes along as the input that PNG paths
// are checked against.
void AddConvertedOutput(const Options &options, std::vector<std::unique_ptr<Output>> &outputs) {
    if (options.Png.empty() && options.Rgb.empty()) return;
    outputs.push_back(std::make_unique<ConvertedOutput>(options.Png, options.Rgb, options.Layout,
                                                        std::vector<std::string>{options.Movie}));
}

} // namespace velkdec
