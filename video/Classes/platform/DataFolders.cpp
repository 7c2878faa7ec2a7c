/*
 * Keeps the five data-folder paths in one object that is built on first use, filled from the
 * executable's folder and replaceable through SetRoot. TheFolders builds it, so Build only chooses
 * when that happens, and every getter returns a copy of the current string.
 */
#include "platform/DataFolders.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace {

// The defaults are the bare suffixes, kept when the executable's folder is unreadable, so the
// paths then start at "/data/".
struct Folders {
    std::string data = DataFolders::kDataSuffix;
    std::string localization = DataFolders::kLocalizationSuffix;
    std::string effects = DataFolders::kEffectsSuffix;
    std::string textures = DataFolders::kTexturesSuffix;
    std::string transitions = DataFolders::kTransitionsSuffix;

    void SetRoot(std::string root) {
        while (!root.empty() && root.back() == '/') root.pop_back();
        data = root + DataFolders::kDataSuffix;
        localization = root + DataFolders::kLocalizationSuffix;
        effects = root + DataFolders::kEffectsSuffix;
        textures = root + DataFolders::kTexturesSuffix;
        transitions = root + DataFolders::kTransitionsSuffix;
    }
};

Folders& TheFolders() {
    // A function-local static is initialised once, thread-safely, on the first call.
    static Folders folders = [] {
        Folders f;
        const std::string root = DataFolders::ExecutableFolder();
        if (!root.empty()) f.SetRoot(root);
        return f;
    }();
    return folders;
}

}  // namespace

std::string DataFolders::ExecutableFolder() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink stores no terminator and returns the byte count; a result that fills the whole
        // buffer may be cut, hence the retry with double the size.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            // The folder is everything before the last '/'; for "/app" that is "", the same as the
            // default root.
            return slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
}

void DataFolders::SetRoot(const std::string& root) { TheFolders().SetRoot(root); }

bool DataFolders::SetRootFromExecutable() {
    const std::string root = ExecutableFolder();
    if (root.empty()) return false;
    SetRoot(root);
    return true;
}

std::string DataFolders::DataFolder() { return TheFolders().data; }
std::string DataFolders::LocalizationFolder() { return TheFolders().localization; }
std::string DataFolders::EffectsFolder() { return TheFolders().effects; }
std::string DataFolders::TexturesFolder() { return TheFolders().textures; }
std::string DataFolders::TransitionsFolder() { return TheFolders().transitions; }

void DataFolders::Build() { TheFolders(); }
