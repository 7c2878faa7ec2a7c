// Treats the input as a shared block and runs every read of the host link over it: open, the
// searches, typed reads, ring, list and frame reads (and writer-side ring, list and frame calls
// on a writable copy). The last input byte chooses the channel's options and what else runs:
// the same block as the named block of kind 3, 4 or 7 through the handle functions, or the input
// read as the engine's layout calls with sizes the host chose.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../hostlink/BlockExercise.h"

namespace {
constexpr uint8_t kCheckPeer = 1;
constexpr uint8_t kWritable = 2;
constexpr uint8_t kThroughHandles = 4;
constexpr uint8_t kEngineKind = 8;      // with kThroughHandles: kind 4 instead of kind 3
constexpr uint8_t kLayoutCalls = 0x30;  // both bits: the rarer, slower mode
constexpr uint8_t kTestKind = 0x40;     // with kThroughHandles: kind 7 (audio root, audio streams)
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Blocks of this process only, whatever else runs on the machine.
    const std::string prefix = "tvfuzz" + std::to_string(getpid()) + "_";
    setenv("TURNVANE_SHM_PREFIX", prefix.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const uint8_t options = size ? data[size - 1] : 0;
    if ((options & kLayoutCalls) == kLayoutCalls) {
        block_exercise::ExerciseEngineLayout(data, size);
        return 0;
    }
    std::vector<uint32_t> words((size + 3) / 4 + 1, 0);
    std::memcpy(words.data(), data, size);
    block_exercise::Exercise(words.data(), size, (options & kCheckPeer) != 0,
                             (options & kWritable) != 0);
    if (options & kThroughHandles)
        block_exercise::ExerciseThroughHandles(data, size,
                                               (options & kTestKind)     ? 7
                                               : (options & kEngineKind) ? 4
                                                                         : 3);
    return 0;
}
