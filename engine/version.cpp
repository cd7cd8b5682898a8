/* The library's own version, compiled in, for callers that link it
 * dynamically and must check what they got. */
#include "velk/version.h"

extern "C" const char *VelkVersion(void) {
    return VELK_VERSION_STRING;
}
extern "C" uint32_t VelkVersionNumber(void) {
    return VELK_VERSION_NUMBER;
}
