// Treats the input as a shared block and runs every read of the host link over it: open, the
// searches, typed reads, ring reads and list reads (and writer-side ring and list calls on a
// writable copy). The last input byte chooses the channel's options.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../hostlink/BlockExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint32_t> words((size + 3) / 4 + 1, 0);
    std::memcpy(words.data(), data, size);
    const uint8_t options = size ? data[size - 1] : 0;
    block_exercise::Exercise(words.data(), size, (options & 1) != 0, (options & 2) != 0);
    return 0;
}
