/*
 * Locates the test clips and their side files, and parses a whitespace-separated manifest of clip
 * facts. Also decodes the barcode and flat-colour patterns held in picture pixels, so a test can
 * read back the number they carry.
 */
#include "support/TestClips.h"

#include <fstream>
#include <sstream>

namespace tvtest {

namespace {
constexpr int kBands = 10;  // bits of the barcode, least significant on the left
constexpr int kWhiteAbove = 170;
constexpr int kBlackBelow = 85;
}  // namespace

std::string ClipDir() { return TV_TEST_CLIP_DIR; }

std::string ClipPath(const std::string& name) { return ClipDir() + "/" + name; }

std::vector<double> PictureTimes(const std::string& clip) {
    std::vector<double> times;
    std::ifstream in(ClipPath(clip + ".times"));
    // Reading stops at the first token that is not a number. A missing file gives an empty list.
    for (double t; in >> t;) times.push_back(t);
    return times;
}

std::vector<ClipFacts> LoadClipFacts(const std::string& manifest) {
    std::vector<ClipFacts> facts;
    std::ifstream in(ClipPath(manifest));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        ClipFacts f;
        // Lines missing any of the six leading fields are skipped. Keyframes are read only when
        // firstShown and a key list both follow.
        if (!(row >> f.name >> f.width >> f.height >> f.frames >> f.rateNum >> f.rateDen)) continue;
        std::string keys;
        if (row >> f.firstShown >> keys) {
            std::istringstream list(keys);
            std::string item;
            while (std::getline(list, item, ',')) f.keyframes.push_back(std::stoi(item));
        }
        facts.push_back(f);
    }
    return facts;
}

ClipFacts FindClip(const std::string& name) {
    // Reads the manifest anew on each call. An unknown name yields default facts with only the
    // name set.
    for (const ClipFacts& f : LoadClipFacts()) {
        if (f.name == name) return f;
    }
    ClipFacts unknown;
    unknown.name = name;
    return unknown;
}

uint32_t ReadBarcode(const uint8_t* data, int width, int height, int stride, bool uyvy) {
    if (!data || width < kBands || height < 1) return 0;
    uint32_t value = 0;
    // Three rows, so one damaged row cannot pass for a number.
    for (int r : {height / 4, height / 2, 3 * height / 4}) {
        const uint8_t* row = data + size_t(r) * stride;
        uint32_t rowValue = 0;
        for (int band = 0; band < kBands; ++band) {
            // Samples the centre of each band: for width 200, band 0 is read at x 10 and band 9 at
            // x 190.
            int x = (2 * band + 1) * width / (2 * kBands);
            // In UYVY every 4 bytes hold two pixels, with luma at offsets 1 and 3; x 5 reads byte
            // 11.
            int luma = uyvy ? row[(x / 2) * 4 + 1 + 2 * (x % 2)] : row[x * 4 + 1];  // Y0/Y1, or G
            if (luma >= kWhiteAbove) {
                rowValue |= 1u << band;
            } else if (luma > kBlackBelow) {
                return 0;
            }
        }
        // The first row sets the value, and the other two must agree with it or 0 is returned.
        if (r != height / 4 && rowValue != value) return 0;
        value = rowValue;
    }
    return value;
}

uint32_t ReadFlatColour(const uint8_t* data, int width, int height, int stride) {
    if (!data || width < 1 || height < 1) return 0;
    const uint8_t* p = data + size_t(height / 2) * stride + size_t(width / 2) * 4;
    uint32_t n = p[2];
    // The centre pixel must fit the pattern: second byte 255-n and first byte 7n mod 256, where n
    // is the third byte. For n 10 these are 245 and 70.
    if (p[1] != 255 - n || p[0] != (7 * n) % 256) return 0;
    return n;
}

}  // namespace tvtest
