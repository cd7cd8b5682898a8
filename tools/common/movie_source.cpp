/*
 * Turns a file or standard input into one block of memory as long as the movie header claims, and
 * opens the movie over it. Open checks the header, reserves a zeroed region, lays the file's pages
 * or the piped bytes over its start, hands it to the engine and ends with CheckIndex, which
 * records index faults and the first incomplete frame without making Open fail. The region must
 * outlive the movie, so the object owns both and its destructor releases them; an object takes one
 * Open.
 */
#include "tools/common/movie_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velktool {

namespace {

constexpr size_t Slack = 64; // zero bytes after the stream, for word reads

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends until read returns 0, the end of the stream. A read interrupted by a signal is simply
// tried again.
bool ReadAll(int fd, std::vector<uint8_t> &out, std::string *error, const std::string &name) {
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = name + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.insert(out.end(), buffer, buffer + n);
    }
}

size_t PageSize() {
    return size_t(sysconf(_SC_PAGESIZE));
}

} // namespace

MovieSource::~MovieSource() {
    // The movie was opened over the region, so it is closed while those bytes are still mapped.
    if (movie_) CloseMovie(movie_);
    if (region_) munmap(region_, mapped_);
}

bool MovieSource::Open(const std::string &path, uint64_t offset, uint32_t flags,
                       std::string *error) {
    const std::string name = path == "-" ? "standard input" : path;
    int fd = STDIN_FILENO;
    struct Closer {
        int fd;
        ~Closer() {
            // Standard input is left open, and -1 means nothing was opened. The file can be closed
            // once mapped, because a mapping outlives its descriptor.
            if (fd > STDIN_FILENO) close(fd);
        }
    } closer{-1};
    if (path != "-") {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = name + ": " + ErrorOpeningFile + ": " + std::strerror(errno);
            return false;
        }
        closer.fd = fd;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = name + ": " + ErrorOpeningFile + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = name + ": is a directory";
        return false;
    }
    // A regular file is mapped; anything else (a pipe) is read whole.
    const bool mapFile = S_ISREG(st.st_mode);
    std::vector<uint8_t> bytes;
    uint64_t total = 0;
    if (mapFile) {
        total = uint64_t(st.st_size);
    } else {
        if (!ReadAll(fd, bytes, error, name)) return false;
        total = bytes.size();
    }
    if (offset > total) {
        *error = name + ": offset beyond the end of the file";
        return false;
    }
    const uint64_t avail = total - offset;
    uint8_t header[MovieHeaderSize] = {};
    const size_t headerBytes = size_t(std::min<uint64_t>(avail, MovieHeaderSize));
    if (mapFile) {
        if (pread(fd, header, headerBytes, off_t(offset)) != ssize_t(headerBytes)) {
            *error = name + ": " + ErrorOpeningFile + ": " + std::strerror(errno);
            return false;
        }
    } else if (headerBytes) {
        std::memcpy(header, bytes.data() + offset, headerBytes);
    }
    if (avail == 0) {
        *error = name + (offset ? ": nothing at that offset" : ": file is empty");
        return false;
    }
    // strchr also finds the zero that ends its string, hence the separate test of header[3]. The
    // signature is judged before the length, so a short file of another kind is called not Velk
    // rather than cut off.
    const bool magic = headerBytes >= 4 && std::memcmp(header, "VLK", 3) == 0 &&
                       std::strchr("fghi", header[3]) && header[3];
    if (!magic) {
        *error = name + ": " + ErrorNotVelk;
        return false;
    }
    if (avail < MovieHeaderSize) {
        *error = name + ": file ends inside the header (" + std::to_string(avail) + " of " +
                 std::to_string(MovieHeaderSize) + " bytes)";
        return false;
    }
    // The size field leaves out the first 8 bytes. The sum is 64-bit, so a field of 0xFFFFFFFF
    // gives 4294967303 and does not wrap.
    claimed_ = uint64_t(Le32(header + 4)) + 8;
    const uint64_t tracks = Le32(header + 40), entries = Le32(header + 16);
    // The tables take 12 bytes per track and 4 per index entry, plus one closing entry: 1 track
    // and 100 entries need 12 + 404 = 416 bytes after the header.
    const uint64_t tablesEnd = MovieHeaderSize + 12 * tracks + 4 * (entries + 1);
    if (Le32(header + 8) != 0 && tablesEnd <= claimed_ && avail < tablesEnd) {
        *error = name +
                 (avail == MovieHeaderSize
                      ? std::string(": file ends after the header")
                      : ": file ends inside the track tables and frame index (" +
                            std::to_string(avail) + " of " + std::to_string(tablesEnd) + " bytes)");
        return false;
    }
    present_ = std::min(avail, claimed_);

    // One zeroed, unbacked region of the claimed size; the present bytes
    // are the file's pages mapped over its start, or a copy.
    const size_t page = PageSize();
    // A file can be mapped only from a page boundary, so the mapping begins delta bytes early.
    // With 4096-byte pages, offset 5000 gives delta 904 and maps from 4096; a claimed size of
    // 10000 then needs 10968 bytes with the slack, rounded up to 12288.
    const uint64_t delta = mapFile ? offset % page : 0;
    mapped_ = size_t((delta + claimed_ + Slack + page - 1) / page * page);
    void *region = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        mapped_ = 0;
        *error = name + ": " + ErrorOutOfMemory;
        return false;
    }
    region_ = region;
    image_ = static_cast<uint8_t *>(region) + delta;
    if (mapFile) {
        const size_t fileBytes = size_t(delta + present_);
        // MAP_FIXED replaces the region's first pages in place; the pages behind them stay
        // anonymous and read as zeros. MAP_PRIVATE keeps writes to the image out of the file.
        if (mmap(region, fileBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                 off_t(offset - delta)) == MAP_FAILED) {
            *error = name + ": " + ErrorOpeningFile + ": " + std::strerror(errno);
            return false;
        }
        // The file's last page reads as zeros past its end; past the
        // claimed size it must too.
        const size_t tail = size_t((fileBytes + page - 1) / page * page) - fileBytes;
        // With 10904 file bytes and 4096-byte pages, this clears the 1384 bytes up to 12288.
        if (tail) std::memset(static_cast<uint8_t *>(region) + fileBytes, 0, tail);
    } else {
        std::memcpy(image_, bytes.data() + offset, size_t(present_));
    }

    // The padded image is the whole claimed stream: reads stay inside it.
    movie_ = OpenMovieFromMemory(image_, size_t(claimed_), flags);
    if (!movie_) {
        *error = name + ": " + LastError();
        return false;
    }
    CheckIndex();
    return true;
}

void MovieSource::CheckIndex() {
    const Movie *m = movie_;
    const uint64_t first =
        MovieHeaderSize + 12ull * m->AudioTrackCount + 4ull * (uint64_t(m->IndexEntryCount) + 1);
    firstMissing_ = m->FrameCount + 1;
    auto fault = [&](const std::string &text) {
        if (indexFaults_.size() < 8) indexFaults_.push_back(text);
    };
    for (uint32_t i = 0; i < m->FrameCount; ++i) {
        const uint64_t start = m->FrameIndex[i] & ~KeyFrameBit;
        // Entry i + 1 is where frame i + 1 (1-based) ends, so the index is read up to entry
        // FrameCount. The key frame bit is not part of the offset.
        const uint64_t end = m->FrameIndex[i + 1] & ~KeyFrameBit;
        const std::string frame = "frame " + std::to_string(i + 1);
        if (i == 0 && start != first)
            fault(frame + " starts at " + std::to_string(start) + ", not after the index at " +
                  std::to_string(first));
        if (end < start)
            fault(frame + " ends before it starts");
        else if (end > claimed_)
            fault(frame + " runs past the end of the stream");
        // The larger offset is tested so that entries out of order cannot hide a missing part;
        // only the first such frame is kept.
        if (std::max(start, end) > present_ && firstMissing_ > m->FrameCount) firstMissing_ = i + 1;
    }
    const uint64_t last = m->FrameIndex[m->FrameCount] & ~KeyFrameBit;
    if (m->IndexEntryCount == m->FrameCount && last != claimed_ && last <= claimed_)
        fault("the frames end at " + std::to_string(last) + ", not at the end of the stream at " +
              std::to_string(claimed_));
}

std::string MovieSource::TruncationText() const {
    if (!Truncated()) return {};
    std::string text = "truncated: " + std::to_string(present_) + " of " +
                       std::to_string(claimed_) + " bytes present";
    // The missing bytes may all lie after the last frame, and then no frame is named.
    if (movie_ && firstMissing_ <= movie_->FrameCount)
        text += ", frames " + std::to_string(firstMissing_) + ".. missing";
    return text;
}

} // namespace velktool
