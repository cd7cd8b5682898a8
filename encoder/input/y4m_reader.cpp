/*
 * Turns a Y4M stream into pictures, one per call, converting the source's chroma to the picture's
 * own chroma size on the way. Open or Attach has to succeed first: both parse the stream header
 * into info_, from which ReadFrame and EstimateFrames work out plane sizes. The position of file_
 * is shared state, so frames come strictly in stream order and the estimate counts from wherever
 * reading has got to. Failures come back as a message with a false or -1 result.
 */
#include "encoder/input/y4m_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace velk {

void Picture::Resize(uint32_t width, uint32_t height) {
    Width = width;
    Height = height;
    // Zero luma with chroma at 128, the neutral midpoint, so a fresh picture has no colour cast.
    Y.assign(size_t(width) * height, 0);
    U.assign(size_t(ChromaWidth()) * ChromaHeight(), 128);
    V.assign(size_t(ChromaWidth()) * ChromaHeight(), 128);
}

// Accepts digits only, without sign or spaces. The limit of nine digits keeps the largest value at
// 999999999, so the 32-bit arithmetic cannot overflow. *value is untouched on failure.
static bool ParseUnsigned(const std::string &text, uint32_t *value) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    *value = v;
    return true;
}

// Takes "30000:1001", "30000/1001" or a plain "25", which becomes 25/1. Zero on either side is
// refused, and a second separator fails as a non-digit. The ratio is not reduced, and the outputs
// are written only on success.
bool ParseRational(const std::string &text, uint32_t *numerator, uint32_t *denominator) {
    size_t sep = text.find_first_of("/:");
    if (sep == std::string::npos) {
        uint32_t n;
        if (!ParseUnsigned(text, &n) || n == 0) return false;
        *numerator = n;
        *denominator = 1;
        return true;
    }
    uint32_t n, d;
    if (!ParseUnsigned(text.substr(0, sep), &n) || !ParseUnsigned(text.substr(sep + 1), &d) ||
        n == 0 || d == 0)
        return false;
    *numerator = n;
    *denominator = d;
    return true;
}

Y4mReader::~Y4mReader() {
    // A stream given to Attach stays the caller's to close.
    if (file_ && owned_) fclose(file_);
}

bool Y4mReader::Open(const std::string &path, std::string *error) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    file_ = f;
    owned_ = true;
    // file_ is already set here, so after a bad header the destructor still closes the file.
    if (!ParseHeader(error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool Y4mReader::Attach(FILE *stream, std::string *error) {
    file_ = stream;
    owned_ = false;
    return ParseHeader(error);
}

// Reads one header line (without the newline); false past 4096 bytes or EOF.
static bool ReadLine(FILE *f, std::string *line, bool *sawEof) {
    line->clear();
    *sawEof = false;
    for (;;) {
        int c = fgetc(f);
        if (c == EOF) {
            *sawEof = true;
            return false;
        }
        if (c == '\n') return true;
        // Tested after the newline check, so a line of exactly 4096 bytes still passes. On failure
        // the bytes read so far stay in line, which ReadFrame relies on.
        if (line->size() >= 4096) return false;
        line->push_back(char(c));
    }
}

bool Y4mReader::ParseHeader(std::string *error) {
    std::string line;
    bool eof;
    if (!ReadLine(file_, &line, &eof) || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
        *error = "not a YUV4MPEG2 stream";
        return false;
    }
    bool haveW = false, haveH = false;
    size_t pos = 10;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string token = line.substr(pos, end - pos);
        // For the last token this steps past the end of the line and ends the loop. Doubled spaces
        // produce empty tokens, which are skipped.
        pos = end + 1;
        if (token.empty()) continue;
        std::string value = token.substr(1);
        switch (token[0]) {
        case 'W':
            if (!ParseUnsigned(value, &info_.Width) || info_.Width == 0) {
                *error = "bad width in Y4M header";
                return false;
            }
            haveW = true;
            break;
        case 'H':
            if (!ParseUnsigned(value, &info_.Height) || info_.Height == 0) {
                *error = "bad height in Y4M header";
                return false;
            }
            haveH = true;
            break;
        case 'F':
            if (!ParseRational(value, &info_.FpsNumerator, &info_.FpsDenominator)) {
                *error = "bad frame rate in Y4M header";
                return false;
            }
            break;
        case 'I':
            // The value is checked but not stored: interlaced material is read as whole frames
            // like any other.
            if (value != "p" && value != "?" && value != "t" && value != "b" && value != "m") {
                *error = "bad interlacing in Y4M header";
                return false;
            }
            break;
        case 'C':
            // The 420 variants differ in where chroma samples sit, not in plane sizes, so they are
            // read alike. The match is exact, so a high-depth tag such as "420p10" is refused.
            if (value == "420" || value == "420jpeg" || value == "420mpeg2" || value == "420paldv")
                info_.Chroma = Y4mChroma::C420;
            else if (value == "422")
                info_.Chroma = Y4mChroma::C422;
            else if (value == "444")
                info_.Chroma = Y4mChroma::C444;
            else if (value == "mono")
                info_.Chroma = Y4mChroma::Mono;
            else {
                *error = "unsupported Y4M colour space C" + value +
                         " (8-bit 420, 422, 444 or mono only)";
                return false;
            }
            break;
        case 'A':
        case 'X':
            break;
        default:
            *error = "unknown Y4M header field '" + token + "'";
            return false;
        }
    }
    if (!haveW || !haveH) {
        *error = "Y4M header lacks width or height";
        return false;
    }
    // Checked after the loop because width and height may come in either order.
    if (info_.Width > MaxFrameSide || info_.Height > MaxFrameSide) {
        *error = "frame size " + std::to_string(info_.Width) + "x" + std::to_string(info_.Height) +
                 " is larger than " + std::to_string(MaxFrameSide) + " pixels a side";
        return false;
    }
    return true;
}

uint32_t Y4mReader::EstimateFrames() const {
    struct stat st;
    // Pipes and other non-regular files have no usable size, so the answer is 0, meaning unknown.
    if (!file_ || fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const long at = ftell(file_);
    if (at < 0) return 0;
    const uint64_t w = info_.Width, h = info_.Height;
    const uint64_t chroma = info_.Chroma == Y4mChroma::C444   ? w * h
                            : info_.Chroma == Y4mChroma::C422 ? (w + 1) / 2 * h
                            : info_.Chroma == Y4mChroma::Mono ? 0
                                                              : (w + 1) / 2 * ((h + 1) / 2);
    // The 6 is "FRAME" plus its newline. A 320x240 4:2:0 frame takes 6 + 76800 + 2 * 19200 =
    // 115206 bytes. Frame headers with parameters are longer, which makes the result an estimate.
    const uint64_t frame = 6 + w * h + 2 * chroma;
    return uint32_t((uint64_t(st.st_size) - uint64_t(at)) / frame);
}

// Returns 1 for a frame, 0 at a clean end of stream and -1 on error. After an error the picture
// may be partly overwritten.
int Y4mReader::ReadFrame(Picture &picture, std::string *error) {
    std::string line;
    bool eof;
    if (!ReadLine(file_, &line, &eof)) {
        // Only an end before any header byte is a normal finish; a header cut short is an error.
        if (eof && line.empty()) return 0;
        *error = "truncated or bad frame header at frame " + std::to_string(frames_ + 1);
        return -1;
    }
    // Parameters after "FRAME " are ignored, but a longer word such as "FRAMES" is refused.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = "bad frame header at frame " + std::to_string(frames_ + 1);
        return -1;
    }
    const uint32_t w = info_.Width, h = info_.Height;
    uint32_t cw, ch;
    switch (info_.Chroma) {
    case Y4mChroma::C420:
        cw = (w + 1) / 2;
        ch = (h + 1) / 2;
        break;
    case Y4mChroma::C422:
        cw = (w + 1) / 2;
        ch = h;
        break;
    case Y4mChroma::C444:
        cw = w;
        ch = h;
        break;
    default:
        cw = 0;
        ch = 0;
        break;
    }
    const size_t lumaBytes = size_t(w) * h, chromaBytes = size_t(cw) * ch;
    // Planes are read in place and kept from frame to frame: a 720p frame
    // is 1.4 MB, and clearing and copying it again cost more than reading it.
    if (picture.Width != w || picture.Height != h) picture.Resize(w, h);
    auto read = [this](uint8_t *to, size_t bytes) { return fread(to, 1, bytes, file_) == bytes; };
    const uint32_t ow = picture.ChromaWidth(), oh = picture.ChromaHeight();
    bool whole = read(picture.Y.data(), lumaBytes);
    if (info_.Chroma == Y4mChroma::Mono) {
        // Refilled for each frame, because a picture of the right size is not reset and could
        // still hold other chroma.
        std::fill(picture.U.begin(), picture.U.end(), uint8_t(128));
        std::fill(picture.V.begin(), picture.V.end(), uint8_t(128));
    } else if (cw == ow && ch == oh) {
        whole = whole && read(picture.U.data(), chromaBytes) && read(picture.V.data(), chromaBytes);
    } else {
        // Both chroma planes are read back to back, U then V, before being scaled down.
        raw_.resize(2 * chromaBytes);
        whole = whole && read(raw_.data(), raw_.size());
        // For 4:2:2 at 320x240 only the height differs, giving sx = 1 and sy = 2; 4:4:4 gives 2
        // and 2.
        const uint32_t sx = cw == ow ? 1 : 2, sy = ch == oh ? 1 : 2;
        for (int plane = 0; whole && plane < 2; ++plane) {
            const uint8_t *src = raw_.data() + plane * chromaBytes;
            uint8_t *dst = plane == 0 ? picture.U.data() : picture.V.data();
            for (uint32_t y = 0; y < oh; ++y)
                for (uint32_t x = 0; x < ow; ++x) {
                    // Average the covered source samples; edges repeat the last one.
                    uint32_t sum = 0, n = 0;
                    for (uint32_t dy = 0; dy < sy; ++dy)
                        for (uint32_t dx = 0; dx < sx; ++dx) {
                            uint32_t yy = y * sy + dy, xx = x * sx + dx;
                            if (yy >= ch) yy = ch - 1;
                            // With a 5-wide 4:4:4 source, output column 2 covers columns 4 and 5,
                            // and 5 is clamped to 4.
                            if (xx >= cw) xx = cw - 1;
                            sum += src[size_t(yy) * cw + xx];
                            ++n;
                        }
                    // Adding n / 2 rounds to nearest: four samples summing to 10 give (10 + 2) / 4
                    // = 3.
                    dst[size_t(y) * ow + x] = uint8_t((sum + n / 2) / n);
                }
        }
    }
    if (!whole) {
        *error = "truncated frame " + std::to_string(frames_ + 1);
        return -1;
    }
    // Counts complete frames only, hence the + 1 in the messages above.
    ++frames_;
    return 1;
}

} // namespace velk
