/*
 * Add queues spans without copying them, a single writer thread puts them one after another from
 * packetsAt_ on, and Finish joins that thread before deciding between writing the head alone and
 * rewriting everything. The mutex guards the queue and the stop flag; errno_ is read by Finish
 * only after the join, so it needs no lock.
 */
#include "encoder/movie_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velk {

MovieOutput::MovieOutput(int fd, uint64_t packetsAt) : fd_(fd), packetsAt_(packetsAt) {
    if (packetsAt_) thread_ = std::thread([this] { Run(); });
}

MovieOutput::~MovieOutput() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void MovieOutput::Add(std::span<const uint8_t> bytes) {
    if (!packetsAt_ || bytes.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(bytes);
    }
    wake_.notify_one();
}

// pwrite may take fewer bytes than asked, so the loop advances both span and offset until nothing
// is left.
bool MovieOutput::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(size_t(n));
        offset += uint64_t(n);
    }
    return true;
}

void MovieOutput::Run() {
    uint64_t at = packetsAt_;
    for (;;) {
        std::span<const uint8_t> bytes;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Stop ends the thread only once the queue is drained, so packets added before it are
            // still written.
            if (queue_.empty()) return;
            bytes = queue_.front();
            queue_.pop_front();
        }
        // After a failure the rest is only counted: Finish reports it.
        if (errno_ == 0 && !WriteAt(at, bytes)) errno_ = errno ? errno : EIO;
        at += bytes.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            added_ += bytes.size();
        }
    }
}

bool MovieOutput::Finish(std::span<const std::span<const uint8_t>> movie, uint64_t headBytes,
                         std::string *error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    uint64_t total = 0;
    for (std::span<const uint8_t> piece : movie) total += piece.size();
    // With packetsAt_ 100 and packets of 40 and 60 bytes, a 200-byte movie with a 100-byte head
    // matches; a head of 104 forces a full rewrite.
    const bool inPlace =
        packetsAt_ && errno_ == 0 && headBytes == packetsAt_ && added_ == total - headBytes;
    errno_ = 0;
    uint64_t at = 0;
    for (std::span<const uint8_t> piece : movie) {
        if (!WriteAt(at, piece)) {
            errno_ = errno ? errno : EIO;
            break;
        }
        at += piece.size();
        // Relies on the first piece being the entire head.
        if (inPlace) break; // the head alone
    }
    if (errno_ == 0 && ftruncate(fd_, off_t(total)) != 0) errno_ = errno;
    if (errno_) {
        if (error) *error = std::strerror(errno_);
        return false;
    }
    return true;
}

} // namespace velk
