// The GLSL files that ship in the data tree stay within GLSL 1.20, which every driver the
// engine accepts can compile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/DataFolders.h"

namespace {

// The whole first line must be "#version" and a number, with trailing blanks allowed; a profile
// word after the number, such as "core", fails the match.
TEST(ShippedShaders, EveryShaderDeclaresVersion120OrLower) {
    namespace fs = std::filesystem;
    const std::regex version(R"(^#version\s+(\d+)\s*$)");
    int checked = 0;
    for (const char* folder : {"effects", "faders"}) {
        const fs::path root = fs::path(DataFolders::DataFolder()) / folder;
        ASSERT_TRUE(fs::is_directory(root)) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            // Only .vert and .frag files count; other files in the folders are skipped.
            if (ext != ".vert" && ext != ".frag") continue;
            SCOPED_TRACE(entry.path().string());
            std::ifstream in(entry.path());
            std::string first;
            std::getline(in, first);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(first, m, version)) << "first line: " << first;
            EXPECT_LE(std::stoi(m[1]), 120);
            ++checked;
        }
    }
    // Without this check, a tree with no shader files would pass, since the loop would check
    // nothing.
    EXPECT_GT(checked, 0) << "no shaders found";
}

}  // namespace
