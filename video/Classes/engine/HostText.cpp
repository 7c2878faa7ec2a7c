/*
 * Reads host-written UTF-16 texts out of a record. Read copies the units once, cuts them at the
 * first NUL within the capacity, and refuses a text with no NUL or with an unpaired surrogate.
 * ReadUtf8 converts the checked copy to UTF-8, and ReadUtf8FromBytes first moves raw payload bytes
 * into aligned units. A refusal leaves the output empty.
 */
#include "engine/HostText.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/UtfConversion.h"

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A high surrogate must be followed at once by a low one, and the pair is skipped together; a lone
// low surrogate fails, so D83D DE00 passes while DE00 alone fails.
bool WellFormed(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i])) {
            if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
            ++i;
        } else if (IsLowSurrogate(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

HostText::Status HostText::Read(const char16_t* units, size_t capacity, std::u16string& out) {
    out.clear();
    // A null pointer or zero capacity cannot hold a NUL, so it counts as unterminated.
    if (units == nullptr || capacity == 0) return Status::Unterminated;
    // One copy: the host may change the units while they are checked.
    std::u16string copy(capacity, u'\0');
    std::memcpy(copy.data(), units, capacity * sizeof(char16_t));
    const size_t end = copy.find(u'\0');
    if (end == std::u16string::npos) return Status::Unterminated;
    copy.resize(end);
    if (!WellFormed(copy)) return Status::Malformed;
    out = std::move(copy);
    return Status::Ok;
}

HostText::Status HostText::ReadUtf8(const char16_t* units, size_t capacity, std::string& out) {
    out.clear();
    std::u16string text;
    const Status status = Read(units, capacity, text);
    if (status != Status::Ok) return status;
    // At most three UTF-8 bytes per UTF-16 unit (a surrogate pair gives four for two).
    std::string utf8(text.size() * 3, '\0');
    const char16_t* source = text.data();
    auto* target = reinterpret_cast<uint8_t*>(utf8.data());
    // Utf16ToUtf8 moves target past the bytes it wrote; for "ab" the six-byte buffer is then cut
    // to two.
    if (Utf16ToUtf8(source, text.data() + text.size(), target, target + utf8.size()) != kUtfDone) {
        return Status::Malformed;
    }
    utf8.resize(static_cast<size_t>(target - reinterpret_cast<uint8_t*>(utf8.data())));
    out = std::move(utf8);
    return Status::Ok;
}

HostText::Status HostText::ReadUtf8FromBytes(const void* bytes, size_t byteCount,
                                             std::string& out) {
    // The bytes go into a vector of units because a payload need not be aligned for char16_t; 7
    // bytes give 3 units.
    const size_t units = byteCount / sizeof(char16_t);
    std::vector<char16_t> aligned(units);
    if (units != 0) std::memcpy(aligned.data(), bytes, units * sizeof(char16_t));
    return ReadUtf8(aligned.data(), units, out);
}

const char* HostText::Describe(Status status) {
    switch (status) {
        case Status::Ok:
            return "";
        case Status::Unterminated:
            return "has no end inside its record";
        case Status::Malformed:
            return "is not well-formed UTF-16";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}
