/* Movie output: a movie written to a seekable file while it is made, so
 * that the writing overlaps the coding instead of following it. Where the
 * number of frames is known ahead, the packets go to their final place as
 * they are added, from a thread of their own, and the head (which holds
 * the frame index, so comes last) at the end. Where the count turns out
 * otherwise, the whole movie is written again from the start. The caller
 * keeps every byte it adds until Finish. */
#ifndef VELK_ENCODER_MOVIE_OUTPUT_H
#define VELK_ENCODER_MOVIE_OUTPUT_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velk {

class MovieOutput {
  public:
    // fd: open for writing, seekable; packetsAt: the head's size for the
    // expected frame count (0 writes nothing before Finish).
    MovieOutput(int fd, uint64_t packetsAt);
    ~MovieOutput();
    MovieOutput(const MovieOutput &) = delete;
    MovieOutput &operator=(const MovieOutput &) = delete;

    // The next packet bytes, in order.
    void Add(std::span<const uint8_t> bytes);
    // The whole movie, its head first (headBytes long), then the packets
    // as added: the head alone is written if the packets are in place,
    // else all of it. The file is cut to the movie's size. False with a
    // message on a write error.
    bool Finish(std::span<const std::span<const uint8_t>> movie, uint64_t headBytes,
                std::string *error);

  private:
    void Run();
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);

    int fd_;
    uint64_t packetsAt_, added_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::span<const uint8_t>> queue_;
    bool stop_ = false;
    int errno_ = 0; // the first write error (the writer thread's, then Finish's)
    std::thread thread_;
};

} // namespace velk

#endif
