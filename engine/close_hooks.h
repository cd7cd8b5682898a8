/* Hooks through which CloseMovie releases state owned by other subsystems,
 * so the engine library does not depend on them. */
#ifndef VELK_ENGINE_CLOSE_HOOKS_H
#define VELK_ENGINE_CLOSE_HOOKS_H

namespace velk {

/* Frame conversion registers how to free its shared scratch buffer when it
 * first allocates it; every CloseMovie calls it. nullptr unregisters. */
void SetConversionScratchRelease(void (*release)(void));

/* Called by CloseMovie: runs the registered release, if any. */
void ReleaseConversionScratch();

} // namespace velk

#endif
