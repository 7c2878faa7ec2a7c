#pragma once

#include <cstddef>
#include <string>

// Texts the host writes into its block (track names, file paths): UTF-16 ending in a NUL unit
// that must lie inside the record's payload. A text is read only up to its record's end, and
// one without its NUL there, or with an unpaired surrogate, is refused: the caller prints a
// line and carries on.
// Threads: any (no state). The units may lie in the shared block, where the host can rewrite
// them at any moment: they are copied once and checked on the copy.
class HostText {
public:
    enum class Status { Ok, Unterminated, Malformed };

    // The text at units[0 .. capacity) up to its first NUL; out is left empty when refused.
    static Status Read(const char16_t* units, size_t capacity, std::u16string& out);
    // As Read, then converted strictly to UTF-8.
    static Status ReadUtf8(const char16_t* units, size_t capacity, std::string& out);
    // The same over bytes as a record's payload holds them (an odd last byte is ignored).
    static Status ReadUtf8FromBytes(const void* bytes, size_t byteCount, std::string& out);
    // What went wrong, for a printed line ("" for Ok).
    static const char* Describe(Status status);
};
