/*
 * Converts text between UTF-8 and UTF-16 one character at a time, stopping at the first malformed,
 * truncated or unfitting character and reporting why through UtfResult. Utf8ToUtf16 takes a
 * sequence's length from TrailingBytes and checks its bytes with IsLegalUtf8 before decoding. The
 * string wrappers size a buffer for the worst case, run one range conversion and throw on anything
 * short of kUtfDone.
 */
#include "platform/UtfConversion.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// A high unit D800-DBFF must be followed by a low unit DC00-DFFF; together they form one
// supplementary code point.
constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;
constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

// Trailing bytes announced by a lead byte. 0x80-0xBF (never a lead) count as 0 and are
// refused by IsLegalUtf8; 0xF8-0xFF announce 4 and 5 and are refused the same way.
int TrailingBytes(uint8_t lead) {
    // The lead's high bits set the count: 0xE2 is not below 0xE0 but is below 0xF0, so it
    // announces 2 trailing bytes.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Lead-byte prefix for a sequence of 1 to 4 bytes (index = length).
constexpr uint8_t kLeadPrefix[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
// Payload bits of a lead byte for a sequence of 1 to 4 bytes (index = length).
constexpr uint8_t kLeadPayload[5] = {0x00, 0x7F, 0x1F, 0x0F, 0x07};

bool IsSurrogate(uint32_t c) { return c >= kHighSurrogateFirst && c <= kLowSurrogateLast; }

}  // namespace

UtfResult Utf16ToUtf8(const char16_t*& source, const char16_t* sourceEnd, uint8_t*& target,
                      uint8_t* targetEnd) {
    UtfResult result = kUtfDone;
    const char16_t* s = source;
    uint8_t* t = target;
    while (s < sourceEnd) {
        // Every stop rewinds s to start, so source is left at the character that was not
        // converted.
        const char16_t* start = s;
        uint32_t c = *s++;
        if (c >= kHighSurrogateFirst && c <= kHighSurrogateLast) {
            if (s == sourceEnd) {
                s = start;
                result = kUtfSourceExhausted;
                break;
            }
            const uint32_t low = *s;
            if (low < kLowSurrogateFirst || low > kLowSurrogateLast) {
                s = start;
                result = kUtfSourceIllegal;
                break;
            }
            // Example: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
            c = ((c - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst) +
                kFirstSupplementary;
            ++s;
        } else if (c >= kLowSurrogateFirst && c <= kLowSurrogateLast) {
            s = start;
            result = kUtfSourceIllegal;
            break;
        }
        // U+20AC is at least 0x800 and below 0x10000, so it takes 3 bytes.
        const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < kFirstSupplementary ? 3 : 4;
        if (static_cast<size_t>(targetEnd - t) < length) {
            s = start;
            result = kUtfTargetExhausted;
            break;
        }
        // Fills continuation bytes from the end, six bits each; for U+20AC this writes AC, then
        // 82, leaving c = 2 for the lead E2.
        for (size_t i = length - 1; i > 0; --i) {
            t[i] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            c >>= 6;
        }
        t[0] = static_cast<uint8_t>(kLeadPrefix[length] | c);
        t += length;
    }
    source = s;
    target = t;
    return result;
}

UtfResult Utf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target,
                      char16_t* targetEnd) {
    UtfResult result = kUtfDone;
    const uint8_t* s = source;
    char16_t* t = target;
    while (s < sourceEnd) {
        const int trailing = TrailingBytes(*s);
        // Stops without consuming when the lead announces more bytes than remain, e.g. lead E2
        // with only two bytes left.
        if (trailing >= sourceEnd - s) {
            result = kUtfSourceExhausted;
            break;
        }
        const size_t length = static_cast<size_t>(trailing) + 1;
        if (!IsLegalUtf8(s, length)) {
            result = kUtfSourceIllegal;
            break;
        }
        // Legal sequences are 1 to 4 bytes long.
        uint32_t c = s[0] & kLeadPayload[length];
        for (size_t i = 1; i < length; ++i) c = (c << 6) | (s[i] & 0x3F);
        // Every character needs at least one free unit; a supplementary one is checked again for
        // two below.
        if (t >= targetEnd) {
            result = kUtfTargetExhausted;
            break;
        }
        if (c < kFirstSupplementary) {
            if (IsSurrogate(c)) {
                result = kUtfSourceIllegal;
                break;
            }
            *t++ = static_cast<char16_t>(c);
        } else if (c > kLastCodePoint) {
            result = kUtfSourceIllegal;
            break;
        } else {
            if (targetEnd - t < 2) {
                result = kUtfTargetExhausted;
                break;
            }
            // Example: 0x1F600 - 0x10000 = 0xF600, giving high D800 + 0x3D = D83D and low DC00 +
            // 0x200 = DE00.
            c -= kFirstSupplementary;
            *t++ = static_cast<char16_t>(kHighSurrogateFirst + (c >> 10));
            *t++ = static_cast<char16_t>(kLowSurrogateFirst + (c & 0x3FF));
        }
        // Only a fully written character advances s, so after any break source points at that
        // character's lead byte.
        s += length;
    }
    source = s;
    target = t;
    return result;
}

bool IsLegalUtf8(const uint8_t* bytes, size_t length) {
    if (length < 1 || length > 4) return false;
    const uint8_t lead = bytes[0];
    // Cases fall through from the last byte toward the lead, so a 4-byte sequence checks bytes 3,
    // 2, 1 and then the lead.
    switch (length) {
        case 4:
            if (bytes[3] < 0x80 || bytes[3] > 0xBF) return false;
            [[fallthrough]];
        case 3:
            if (bytes[2] < 0x80 || bytes[2] > 0xBF) return false;
            [[fallthrough]];
        case 2: {
            const uint8_t a = bytes[1];
            if (a > 0xBF) return false;
            // The lead narrows the second byte's range where the full 80-BF span would admit
            // overlong forms, surrogates or values past U+10FFFF.
            switch (lead) {
                case 0xE0:  // overlong 3-byte form
                    if (a < 0xA0) return false;
                    break;
                case 0xED:  // surrogates
                    if (a > 0x9F) return false;
                    break;
                case 0xF0:  // overlong 4-byte form
                    if (a < 0x90) return false;
                    break;
                case 0xF4:  // above U+10FFFF
                    if (a > 0x8F) return false;
                    break;
                default:
                    if (a < 0x80) return false;
            }
            [[fallthrough]];
        }
        default:
            // A continuation byte or an overlong 2-byte lead (C0, C1) never starts a sequence.
            if (lead >= 0x80 && lead < 0xC2) return false;
    }
    return lead <= 0xF4;
}

namespace {

std::string Utf16RangeToUtf8(const char16_t* begin, size_t count) {
    // One unit gives at most 3 bytes (a surrogate pair gives 4 for two units).
    std::vector<uint8_t> buffer(3 * count + 1);
    const char16_t* source = begin;
    uint8_t* target = buffer.data();
    // The target end is 3 * count, keeping the buffer's last byte free for the terminator written
    // below.
    if (Utf16ToUtf8(source, begin + count, target, buffer.data() + 3 * count) != kUtfDone) {
        throw std::exception();
    }
    *target = 0;
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

}  // namespace

std::string WStringToUtf8(const std::u16string& text) {
    return Utf16RangeToUtf8(text.data(), text.size());
}

std::string WCharToUtf8(const char16_t* text) {
    if (text == nullptr) return std::string();
    return Utf16RangeToUtf8(text, std::char_traits<char16_t>::length(text));
}

std::u16string Utf8ToWString(const std::string& text) {
    const size_t count = text.size();
    // Each UTF-8 byte yields at most one UTF-16 unit (four bytes give a two-unit pair), so count
    // units suffice, plus one for the terminator.
    std::vector<char16_t> buffer(count + 1);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(text.data());
    char16_t* target = buffer.data();
    if (Utf8ToUtf16(source, source + count, target, buffer.data() + count) != kUtfDone) {
        throw std::exception();
    }
    *target = 0;
    return std::u16string(buffer.data());
}

// Copies every unit, embedded zeros included, unlike the conversion wrappers above.
std::unique_ptr<char16_t[]> CopyWStringToNewArray(const std::u16string& text) {
    auto copy = std::make_unique<char16_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), copy.get());
    copy[text.size()] = 0;
    return copy;
}
