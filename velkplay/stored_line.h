/* The command line stored in the player's executable: a 512-character block
 * in read-only data, filled with "~" in a fresh build, found in a copy of the
 * executable by the unique marker just before it. velkbundle writes
 * ":OFFSET switches" into the block of a copy and appends a movie, which
 * makes that copy a self-running movie.
 *
 * The line is the block's text up to the first "~" (at most 511 characters).
 * Functions here only read memory or the given image; any thread. */
#ifndef VELK_VELKPLAY_STORED_LINE_H
#define VELK_VELKPLAY_STORED_LINE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velk {

inline constexpr size_t StoredLineBlockSize = 512;
inline constexpr size_t StoredLineMaxChars = 511;

/* The line stored in this program. */
std::string LoadStoredLine();

/* The line held by a block of StoredLineBlockSize bytes. */
std::string StoredLineFromBlock(const uint8_t *block);

enum class BlockSearch { Found, Missing, Ambiguous };

/* Finds the block in an executable image; *offset is its first byte. */
BlockSearch FindStoredLineBlock(std::span<const uint8_t> image, size_t *offset);

/* Whether the block still holds only "~" (no line stored yet). */
bool StoredLineBlockUnused(const uint8_t *block);

/* Writes line into the block and refills the rest with "~". False, with the
 * block unchanged, when the line is longer than StoredLineMaxChars or holds
 * a "~", a NUL or a line break (none of which the loader could give back). */
bool WriteStoredLine(uint8_t *block, std::string_view line);

} // namespace velk

#endif
