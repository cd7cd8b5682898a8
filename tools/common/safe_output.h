/* Outputs that never lose data. A file output is written to a temporary
 * file beside its target and renamed over the target only when complete,
 * so a failed or interrupted run leaves no half-written file under the
 * target's name and keeps any file that was there. "-" is standard output.
 * Targets that are not regular files (a terminal, /dev/null, a pipe) are
 * written in place. A tool checks its outputs against its inputs by device
 * and inode before writing (SameFile), so no run writes over its own input.
 *
 * The temporary files of open outputs are removed when the process ends by
 * SIGINT, SIGTERM, SIGHUP or SIGPIPE (InstallCleanup). Main thread only. */
#ifndef VELK_TOOLS_COMMON_SAFE_OUTPUT_H
#define VELK_TOOLS_COMMON_SAFE_OUTPUT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace velktool {

/* Installs the signal handlers that remove unfinished temporary files. */
void InstallCleanup();

/* What a path names: the file when it exists, otherwise the folder it
 * would be made in and the name in it. Two paths with equal FileIds name
 * the same file, whatever their spelling. Valid false when even the folder
 * cannot be looked up. */
struct FileId {
    bool Valid = false, Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Name; // for a file that does not exist yet
    bool operator==(const FileId &other) const;
};
FileId IdentifyPath(const std::string &path);

/* The first of the outputs that names one of the inputs or another output,
 * as an error message; empty when all are distinct. "-" and empty names
 * are skipped. */
std::string CheckOutputs(const std::vector<std::string> &inputs,
                         const std::vector<std::string> &outputs);

class SafeOutput {
  public:
    SafeOutput() = default;
    ~SafeOutput(); // an output not committed is removed
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    /* Opens the output for path ("-" = standard output). False with a
     * message naming the path. */
    bool Open(const std::string &path, std::string *error);
    FILE *File() const { return file_; }
    bool IsStdout() const { return file_ == stdout; }
    bool Seekable() const { return seekable_; }
    const std::string &Path() const { return path_; }
    /* Flushes and closes the file and renames it into place. False with a
     * message (the temporary file is then removed). */
    bool Commit(std::string *error);
    /* Closes and removes an unfinished output. */
    void Discard();

  private:
    std::string path_, temp_;
    FILE *file_ = nullptr;
    bool seekable_ = false;
    int slot_ = -1; // in the cleanup registry
};

/* Writes a whole buffer, or buffers in turn, to path through a SafeOutput. */
bool WriteWholeFile(const std::string &path, const void *data, size_t size, std::string *error);
bool WriteWholeFile(const std::string &path, std::span<const std::span<const uint8_t>> pieces,
                    std::string *error);

} // namespace velktool

#endif
