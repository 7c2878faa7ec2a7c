/*
 * Runs the glkit-probe program, once plainly and once with force_gl_vendor set in its environment,
 * and searches its text report. The plain run must report framebuffers, rectangle textures, YUV
 * textures and a maximum texture size. The forced run must report the forced vendor with
 * framebuffers unavailable. The test is skipped when no probe path is compiled in or the file is
 * missing.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Runs glkit-probe with an environment prefix; answers its output (empty when not built).
std::string RunProbe(const std::string& environment) {
#ifdef TV_GLKIT_PROBE
    const std::filesystem::path probe = TV_GLKIT_PROBE;
#else
    const std::filesystem::path probe;
#endif
    if (probe.empty() || !std::filesystem::exists(probe)) return "";
    // The path is single-quoted for the shell and stderr is discarded, so only the report on
    // stdout is collected.
    const std::string command = environment + " '" + probe.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> chunk;
        while (fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
        pclose(pipe);
    }
    return out;
}

TEST(GLKitProbe, ReportsLlvmpipeAndTheVendorOverride) {
    const std::string plain = RunProbe("");
    if (plain.empty()) GTEST_SKIP() << "glkit-probe not built";
    EXPECT_NE(plain.find("framebuffers: available\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("rectangle textures: available\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("YUV textures: accepted\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("max texture size: "), std::string::npos) << plain;

    const std::string intel = RunProbe("force_gl_vendor=Intel");
    EXPECT_NE(intel.find("vendor: Intel\n"), std::string::npos) << intel;
    EXPECT_NE(intel.find("framebuffers: unavailable\n"), std::string::npos) << intel;
}

}  // namespace
