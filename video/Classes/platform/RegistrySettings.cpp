/*
 * Reads user settings from a plain text file of Name=value lines under the user's configuration
 * folder. ConfigHome and SettingsFolder locate the folder. FindValue creates that folder if
 * needed, reads the whole file through DataFile and keeps the last line whose trimmed name
 * matches. GetDword or GetString then turn that text into the caller's value. Nothing is cached,
 * so every Get call reads the file again.
 */
#include "platform/RegistrySettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/DataFile.h"
#include "platform/UtfConversion.h"

namespace {

constexpr const char* kVendorFolder = "Kolvex";
constexpr const char* kSettingsFileName = "TurnvaneVideo1.0.conf";
constexpr std::uint64_t kDwordMax = 0xFFFFFFFFull;

// Tries an absolute XDG_CONFIG_HOME first, then $HOME/.config, then the home folder from the
// user's password entry; an empty answer makes every lookup fail.
std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;  // relative values are ignored
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return std::string(pw->pw_dir) + "/.config";
    }
    return {};
}

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& path) {
    // The search starts at index 1 so a leading '/' gives no empty first part; for
    // "/home/u/.config/Kolvex" it creates "/home", "/home/u", "/home/u/.config", then the whole
    // path, each with mode 0700.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST also comes back when a file holds the name, so the final stat checks that the path
    // really is a folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only spaces, tabs and carriage returns are stripped, so lines ending in "\r\n" still match: "  a
// b \r" gives "a b".
std::string_view Trim(std::string_view text) {
    const char* space = " \t\r";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Decimal or "0x" hex, every character a digit, at most 0xFFFFFFFF.
std::optional<std::uint32_t> ParseDword(std::string_view text) {
    unsigned base = 10;
    // A bare "0x" is too short for this branch and is then rejected as decimal at the 'x'; a sign
    // is never accepted.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        result = result * base + digit;
        // The check runs after each digit in 64 bits, so it cannot wrap: "4294967296" fails on its
        // last digit, while "0xFFFFFFFF" passes.
        if (result > kDwordMax) return std::nullopt;
    }
    return static_cast<std::uint32_t>(result);
}

}  // namespace

std::string RegistrySettings::SettingsFolder() {
    const std::string home = ConfigHome();
    return home.empty() ? std::string() : home + "/" + kVendorFolder;
}

std::string RegistrySettings::SettingsFile() {
    const std::string folder = SettingsFolder();
    return folder.empty() ? std::string() : folder + "/" + kSettingsFileName;
}

// The trimmed text of the last line naming the value; nullopt when there is none.
static std::optional<std::string> FindValue(const std::u16string& name) {
    const std::string folder = RegistrySettings::SettingsFolder();
    if (folder.empty() || !MakeFolders(folder)) return std::nullopt;

    std::string key;
    try {
        key = WStringToUtf8(name);
    } catch (const std::exception&) {
        return std::nullopt;  // not valid UTF-16: no such value
    }

    // Read as a data file: a FIFO or a device in its place must not block or fill the start-up.
    const std::string path = RegistrySettings::SettingsFile();
    std::string content, why;
    if (!DataFile::Read(path, DataFile::kMaxSettingsBytes, content, why)) {
        if (why != "does not exist")
            std::printf("Settings file %s cannot be read: it %s\n",
                        DataFile::ForLine(path, 240).c_str(), why.c_str());
        return std::nullopt;
    }
    std::optional<std::string> found;
    // Lines split on '\n' and a line without '=' is skipped. Names compare case-sensitively after
    // trimming, and the value is everything after the first '=', so it may hold more '=' signs.
    // With "Speed = 0x10" and then "Speed=7", found ends as "7".
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string_view text(content.data() + start, end - start);
        start = end + 1;
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        if (Trim(text.substr(0, equals)) != key) continue;
        found = std::string(Trim(text.substr(equals + 1)));
    }
    return found;
}

bool RegistrySettings::GetDword(const std::u16string& name, std::uint32_t& value) {
    const std::optional<std::string> text = FindValue(name);
    if (!text) return false;
    const std::optional<std::uint32_t> found = ParseDword(*text);
    // A value that is present but unparsable is treated like a missing one.
    if (!found) return false;
    value = *found;
    return true;
}

bool RegistrySettings::GetString(const std::u16string& name, std::string& value) {
    const std::optional<std::string> text = FindValue(name);
    if (!text) return false;
    // "Name=" with nothing after it answers true with an empty string.
    value = *text;
    return true;
}
