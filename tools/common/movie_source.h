/* Opening a movie for the tools: from a file (at an offset, for a movie
 * inside another file) or from standard input ("-"), as one image in
 * memory opened with FromMemory. The tool checks what the engine trusts:
 * the stream against the size its header claims and the index against the
 * stream, and names the real cause of a failure ("is a directory", "file
 * ends after the header", "offset beyond the end of the file") beside the
 * engine's LastError text.
 *
 * A truncated stream is padded with zero bytes up to its claimed size (in
 * untouched, unbacked pages), so every frame can still be decoded; the
 * frames from FirstMissingFrame on lie wholly or partly in the padding.
 * Main thread only. */
#ifndef VELK_TOOLS_COMMON_MOVIE_SOURCE_H
#define VELK_TOOLS_COMMON_MOVIE_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "velk/movie.h"

namespace velktool {

class MovieSource {
  public:
    MovieSource() = default;
    ~MovieSource();
    MovieSource(const MovieSource &) = delete;
    MovieSource &operator=(const MovieSource &) = delete;

    /* Loads and opens the movie with the given OpenMovie flags (FromMemory
     * is added). False with a message for "tool: message". */
    bool Open(const std::string &path, uint64_t offset, uint32_t flags, std::string *error);

    Movie *Get() const { return movie_; }
    /* The stream's first byte; ClaimedSize() bytes (the missing ones zero). */
    const uint8_t *Image() const { return image_; }
    /* The stream's size by its header (DataSize + 8) and the bytes present. */
    uint64_t ClaimedSize() const { return claimed_; }
    uint64_t PresentSize() const { return present_; }
    bool Truncated() const { return present_ < claimed_; }
    /* The first frame (1-based) not wholly present; FrameCount + 1 if all are. */
    uint32_t FirstMissingFrame() const { return firstMissing_; }
    /* What is wrong with the index (entries out of order or outside the
     * stream), one text per fault; empty for a sound index. */
    const std::vector<std::string> &IndexFaults() const { return indexFaults_; }
    /* "truncated: N of M bytes present, frames K.. missing", or empty. */
    std::string TruncationText() const;

  private:
    void CheckIndex();
    void *region_ = nullptr;
    uint8_t *image_ = nullptr;
    size_t mapped_ = 0;
    uint64_t claimed_ = 0, present_ = 0;
    uint32_t firstMissing_ = 0;
    std::vector<std::string> indexFaults_;
    Movie *movie_ = nullptr;
};

} // namespace velktool

#endif
