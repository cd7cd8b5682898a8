/* YUV4MPEG2 input: parses the stream header strictly and delivers frames as
 * 8-bit 4:2:0 planes (4:4:4 and 4:2:2 are averaged down, mono gets neutral
 * chroma). Errors are returned as text; nothing is thrown. */
#ifndef VELK_ENCODER_INPUT_Y4M_READER_H
#define VELK_ENCODER_INPUT_Y4M_READER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velk {

enum class Y4mChroma { C420, C422, C444, Mono };

struct Y4mInfo {
    uint32_t Width = 0, Height = 0;
    uint32_t FpsNumerator = 0, FpsDenominator = 0; // 0/0 when absent
    Y4mChroma Chroma = Y4mChroma::C420;
};

// One 4:2:0 picture: Y is Width x Height, U and V (Width+1)/2 x (Height+1)/2.
struct Picture {
    uint32_t Width = 0, Height = 0;
    std::vector<uint8_t> Y, U, V;
    void Resize(uint32_t width, uint32_t height);
    uint32_t ChromaWidth() const { return (Width + 1) / 2; }
    uint32_t ChromaHeight() const { return (Height + 1) / 2; }
};

// Largest frame side accepted (the bundle count fields are sized for it).
constexpr uint32_t MaxFrameSide = 4096;

class Y4mReader {
  public:
    Y4mReader() = default;
    ~Y4mReader();
    Y4mReader(const Y4mReader &) = delete;
    Y4mReader &operator=(const Y4mReader &) = delete;

    bool Open(const std::string &path, std::string *error);
    // Reads from an already open stream (not closed by the reader).
    bool Attach(FILE *stream, std::string *error);
    const Y4mInfo &Info() const { return info_; }
    // 1: a frame was read; 0: clean end of stream; -1: error (text in *error).
    int ReadFrame(Picture &picture, std::string *error);
    uint32_t FramesRead() const { return frames_; }
    // Frames the file holds if every frame header is a bare "FRAME" (0 when
    // the input is not a regular file); for progress display only.
    uint32_t EstimateFrames() const;

  private:
    bool ParseHeader(std::string *error);
    FILE *file_ = nullptr;
    bool owned_ = false;
    Y4mInfo info_;
    uint32_t frames_ = 0;
    std::vector<uint8_t> raw_;
};

// Parses "N/D" or "N:D" or an integer; false on anything else or a zero part.
bool ParseRational(const std::string &text, uint32_t *numerator, uint32_t *denominator);

} // namespace velk

#endif
