/* The three forms of a movie name and opening a movie by its name:
 *   ":N"      the movie stored at byte offset N of the player's own file,
 *   "file|N"  the movie stored at byte offset N inside that file,
 *   "file"    a movie file; ".vlk" is added when the part after the last
 *             "/" has no ".".
 * The embedded forms open the file, position it at N and open the movie with
 * FromHandle; the caller owns the file (OpenedMovie::File) while the movie
 * plays and closes it after CloseMovie. Player's thread (OpenMovie's rules). */
#ifndef VELK_VELKPLAY_MOVIE_NAMES_H
#define VELK_VELKPLAY_MOVIE_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "velk/movie.h"

namespace velk {

inline constexpr const char *ErrorOpeningExe = "Error opening EXE file.";

/* What ":N" opens. Tests point it at another file. */
extern const char *OwnExecutablePath;

enum class NameForm { File, OwnExecutable, EmbeddedInFile };

struct MovieSource {
    NameForm Form = NameForm::File;
    std::string Path;    /* the file to open (".vlk" already added) */
    uint64_t Offset = 0; /* start of the movie in the file (embedded forms) */
};

MovieSource ClassifyName(std::string_view name);

struct OpenedMovie {
    Movie *Loaded = nullptr;
    int File = -1;       /* open descriptor of an embedded form, or -1 */
    std::string Message; /* on failure: the text for the "Velk Error" box */
    std::string Reason;  /* on failure: the system's reason, when there is one */
};

/* Opens the movie with openFlags (plus FromHandle for the embedded forms).
 * On failure returns false with Message (and maybe Reason) set and nothing
 * left open. */
bool OpenNamedMovie(const MovieSource &source, uint32_t openFlags, OpenedMovie &out);

/* Closes the movie and its file; the record is left empty. */
void CloseNamedMovie(OpenedMovie &opened);

/* "NAME: MESSAGE (REASON)", for standard error. */
std::string DescribeOpenError(std::string_view name, const OpenedMovie &failed);

/* The player's own file name, for finding files beside it; empty if unknown. */
std::string OwnExecutableFile();

} // namespace velk

#endif
