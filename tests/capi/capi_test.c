/* Compiled as C11: the public headers must stay C-compatible. */
#include "velk/velk.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    /* A missing file must fail with the engine's message. */
    Movie *movie = OpenMovie("/nonexistent/velk-capi-test.vlk", 0);
    if (movie != NULL) {
        CloseMovie(movie);
        return 1;
    }
    if (strcmp(LastError(), "Error opening file.") != 0) {
        fprintf(stderr, "unexpected LastError: %s\n", LastError());
        return 1;
    }
    /* The linked library is the one the headers describe. */
    if (strcmp(VelkVersion(), VELK_VERSION_STRING) != 0 ||
        VelkVersionNumber() != VELK_VERSION_NUMBER) {
        fprintf(stderr, "library %s, headers %s\n", VelkVersion(), VELK_VERSION_STRING);
        return 1;
    }
    printf("velk %s: C API ok\n", VELK_VERSION_STRING);
    return 0;
}
