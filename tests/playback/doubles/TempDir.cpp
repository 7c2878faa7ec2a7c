/*
 * Creates a uniquely named folder under the system temporary folder with mkdtemp and removes it
 * recursively on destruction. Path stays empty when creation fails.
 */
#include "playback/doubles/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tv-playback-XXXXXX").string();
    // mkdtemp rewrites the Xs in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ignored);
    }
}
