/* Fuzzes velkenc's Y4M reader: the input is the whole stream, read through
 * a memory stream frame by frame until the end or an error. */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "encoder/input/y4m_reader.h"

// Checks what the reader promises its caller: accepted streams have sides from 1 to MaxFrameSide,
// each frame matches the announced size, and failures carry a message. A broken promise traps,
// which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!size) return 0;
    // Casting away const is sound because mode "rb" never writes to the input.
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!stream) return 0;
    {
        // The inner scope destroys the reader before fclose, while its stream is still open.
        velk::Y4mReader reader;
        std::string error;
        if (reader.Attach(stream, &error)) {
            const velk::Y4mInfo &info = reader.Info();
            if (!info.Width || !info.Height || info.Width > velk::MaxFrameSide ||
                info.Height > velk::MaxFrameSide)
                __builtin_trap();
            velk::Picture picture;
            int got;
            while ((got = reader.ReadFrame(picture, &error)) == 1) {
                if (picture.Width != info.Width || picture.Height != info.Height ||
                    picture.Y.size() != size_t(info.Width) * info.Height ||
                    picture.U.size() != size_t(picture.ChromaWidth()) * picture.ChromaHeight())
                    __builtin_trap();
            }
            // A result of 0 ends the loop without needing a message; only negative ones do.
            if (got < 0 && error.empty()) __builtin_trap();
        } else if (error.empty()) {
            __builtin_trap();
        }
    }
    fclose(stream);
    return 0;
}
