/* Which vector kernels the packed routines of the RGB families use. The
 * conversion picks the widest the processor has on its first copy; tests
 * pick each in turn. */
#ifndef VELK_CONVERT_PACKED_SELECT_H
#define VELK_CONVERT_PACKED_SELECT_H

namespace velk {

enum class PackedLevel { Sse2, Avx2 };

/* Installs the kernels of that level; false (nothing changed) when the
 * processor or the build lacks it. */
bool SelectPackedRoutines(PackedLevel level);
/* The level installed by the first copy (AVX2 where available). */
PackedLevel BestPackedLevel();

} // namespace velk

#endif
