#include "playback/FrameNumbering.h"

#include <algorithm>
#include <cmath>

#include "platform/GLTextureCaps.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// Tolerance at a frame's start, so that k / fps computed in doubles still falls into frame k + 1.
constexpr double kFrameEpsilon = 1e-6;

}  // namespace

namespace FrameNumbering {

bool KeyframeGroup(const std::vector<uint32_t>& keyframes, uint32_t frame, uint32_t lastFrame,
                   uint32_t* first, uint32_t* last) {
    if (keyframes.empty() || frame == 0 || frame > lastFrame) return false;
    auto after = std::upper_bound(keyframes.begin(), keyframes.end(), frame);
    if (after == keyframes.begin()) return false;
    if (first) *first = *std::prev(after);
    if (last)
        *last = after == keyframes.end() ? lastFrame : std::max(*std::prev(after), *after - 1);
    return true;
}

uint32_t ForStreamTime(int64_t streamTimeNs, int fpsNum, int fpsDen) {
    return ForPresentationTime(streamTimeNs, 0, fpsNum, fpsDen);
}

uint32_t ForPresentationTime(int64_t timeNs, int64_t firstFrameNs, int fpsNum, int fpsDen) {
    if (fpsNum <= 0 || fpsDen <= 0) return 0;
    // Nearest frame: Matroska's millisecond times put a 29.97 fps frame at 33 ms for 33.37 ms,
    // which truncation would count as the frame before. 128 bits: a far-off time times a large
    // rate numerator overflows 64.
    const __int128 scaled = (static_cast<__int128>(timeNs) - firstFrameNs) * fpsNum;
    const __int128 unit = static_cast<__int128>(fpsDen) * kNsPerSecond;
    __int128 index = scaled >= 0 ? (scaled + unit / 2) / unit : -((-scaled + unit / 2 - 1) / unit);
    if (index < 0 || index >= UINT32_MAX) return 0;
    return static_cast<uint32_t>(index) + 1;
}

int64_t StartOffsetNs(int64_t frame, int fpsNum, int fpsDen) {
    if (fpsNum <= 0 || fpsDen <= 0 || frame <= 1) return 0;
    const __int128 ns = static_cast<__int128>(frame - 1) * fpsDen * kNsPerSecond / fpsNum;
    return ns > INT64_MAX ? INT64_MAX : static_cast<int64_t>(ns);
}

uint32_t AtTime(double seconds, double fps, uint32_t lastFrame, double* fraction) {
    const double x = seconds * fps;
    if (!(fps > 0) || lastFrame == 0 || !std::isfinite(x) || x < 0) return 0;
    double whole = std::floor(x + kFrameEpsilon);
    double part = std::max(0.0, x - whole);
    if (whole >= lastFrame) {
        // The very end of the movie shows its last frame.
        whole = lastFrame - 1;
        part = 0.0;
    }
    if (fraction) *fraction = part;
    return static_cast<uint32_t>(whole) + 1;
}

bool BufferLayout(int width, int height, bool uyvy, bool padToPowerOfTwo, Layout* layout) {
    if (width <= 0 || height <= 0) return false;
    // UYVY packs two pixels in four bytes; an odd width still needs the whole last pair.
    const int64_t rowBytes = uyvy ? (int64_t(width) + 1) / 2 * 4 : int64_t(width) * 4;
    Layout l;
    l.width = width;
    l.height = height;
    l.rowBytes = static_cast<int>(std::min<int64_t>(rowBytes, INT32_MAX));
    if (padToPowerOfTwo) {
        l.width = NextPowerOfTwo(width);
        l.height = NextPowerOfTwo(height);
        const int64_t padded = int64_t(l.width) * (uyvy ? 2 : 4);
        // Larger than the texture limit: the padded buffer could not hold the picture.
        if (l.width < width || l.height < height || padded < rowBytes || padded > INT32_MAX)
            return false;
        l.rowBytes = static_cast<int>(padded);
        // The last two columns of a padded 4:2:2 frame are left out of the visible area.
        l.usedWidth = double(uyvy ? std::max(width - 2, 1) : width) / l.width;
        l.usedHeight = double(height) / l.height;
    } else if (rowBytes > INT32_MAX) {
        return false;
    }
    *layout = l;
    return true;
}

}  // namespace FrameNumbering
