#pragma once

// Strict conversions between UTF-8 and UTF-16 (char16_t), and string wrappers over them.
// Threads: any thread; the functions keep no state and take no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum UtfResult : int {
    kUtfDone = 0,             // the whole source was converted
    kUtfSourceExhausted = 1,  // the source ends inside a character
    kUtfTargetExhausted = 2,  // the target range is full
    kUtfSourceIllegal = 3,    // malformed input
};

// Range conversions. On return `source` points just after the last unit consumed (or at the
// start of the character that was not converted) and `target` just after the last unit
// written. Neither ever writes at or past `targetEnd`; malformed input stops them with
// kUtfSourceIllegal (there is no replacement mode).
UtfResult Utf16ToUtf8(const char16_t*& source, const char16_t* sourceEnd, uint8_t*& target,
                      uint8_t* targetEnd);
UtfResult Utf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target,
                      char16_t* targetEnd);

// True when `bytes[0..length)` is one well-formed UTF-8 sequence (length 1 to 4).
bool IsLegalUtf8(const uint8_t* bytes, size_t length);

// Whole-string wrappers: throw std::exception on any result but kUtfDone, so a caller never
// sees a partial result. The output ends at the first 0 unit of the converted text.
std::string WStringToUtf8(const std::u16string& text);
std::string WCharToUtf8(const char16_t* text);  // NUL-terminated; null gives ""
std::u16string Utf8ToWString(const std::string& text);

// A new NUL-terminated copy of `text` (length + 1 units).
std::unique_ptr<char16_t[]> CopyWStringToNewArray(const std::u16string& text);
