/*
 * Walks a record tree in a block shared with another process and prints it as indented text, then
 * the control area stored right after the tree. Print checks that a root header fits and prints
 * it. PrintContainer then walks each container's children, telling containers from leaves by their
 * last word and recursing into containers. Leaves go to PrintValue, and PrintControl ends the
 * dump. Every read through Word is a relaxed atomic load that returns 0 past the tree plus control
 * words, because the other process may be writing while the dump runs.
 */
#include "BlockDump.h"

#include <algorithm>
#include <cstring>

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

namespace {

constexpr int kMaxDepth =
    16;  // the layouts nest three deep; a corrupt block must not recurse forever

// Relaxed order is enough here: each word is printed as read and needs no ordering with other
// words.
uint32_t Load(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// nullptr for an unknown tag makes PrintValue print the raw tag number instead.
const char* TypeName(uint32_t type) {
    switch (type) {
        case kTypeDouble:
            return "double";
        case kTypeRaw:
            return "raw";
        case kTypeInt:
            return "int";
        case kTypeU32:
            return "u32";
        case kTypeWord:
            return "word";
        case kTypeIntOrBool:
            return "bool";
        case kTypeString:
            return "string";
        case kTypeRing:
            return "ring";
        case kTypeImage:
            return "frame";
        case kTypeAudio:
            return "audio";
        case kTypeList:
            return "list";
        default:
            return nullptr;
    }
}

// Bytes come low byte first from each word and stop at the first zero or at the payload's end. For
// example, the word 0x00006968 prints "hi". The count is widened to 64 bits so words * 4 cannot
// overflow.
void PrintText(const uint32_t* payload, uint32_t words, FILE* out) {
    std::fputc('"', out);
    for (uint64_t i = 0; i < uint64_t{words} * 4; ++i) {
        const uint32_t w = Load(payload + i / 4);
        const unsigned char ch = static_cast<unsigned char>(w >> (8 * (i % 4)));
        if (ch == 0) break;
        if (ch == '"' || ch == '\\')
            std::fprintf(out, "\\%c", ch);
        else if (ch >= 0x20 && ch < 0x7F)
            std::fputc(ch, out);
        else
            std::fprintf(out, "\\x%02X", ch);
    }
    std::fputc('"', out);
}

}  // namespace

BlockDump::BlockDump(const uint32_t* root, uint32_t treeWords, FILE* out)
    : root_(root), treeWords_(treeWords), out_(out) {}

uint32_t BlockDump::Word(uint64_t word) const {
    // An index past the tree and its kControlWords control words yields 0 instead of a read, so a
    // corrupt length word never reaches memory outside the block.
    return word < treeWords_ + kControlWords ? Load(root_ + word) : 0;
}

void BlockDump::PrintId(uint32_t id, FILE* out) {
    if (id > 0xFFFF)
        std::fprintf(out, "0x%X", id);
    else
        std::fprintf(out, "%u", id);
}

void BlockDump::Print() {
    // With fewer words than a container header there is no root id, length or instance to read.
    if (!root_ || treeWords_ < kContainerOverhead) {
        std::fprintf(out_, "no tree\n");
        return;
    }
    std::fprintf(out_, "root 0x%X length %u instance %u\n", Word(0), Word(1), Word(2));
    PrintContainer(0, 1);
    PrintControl();
}

void BlockDump::PrintContainer(uint64_t at, int depth) {
    const uint64_t length = Word(at + 1);
    // The root is bounded by the checked tree length, every other container by its parent.
    const uint64_t end = at + std::min<uint64_t>(length, treeWords_ - at);
    // Children start after the container's id, length and instance words.
    uint64_t pos = at + 3;
    // Both the child's id and its length word must lie before end.
    while (pos + 1 < end) {
        const uint32_t id = Word(pos);
        if (id == kTerminator) return;
        const uint32_t len = Word(pos + 1);
        std::fprintf(out_, "%*s", 2 * depth, "");
        // Requiring at least kLeafOverhead words also guarantees pos moves forward, so a zero
        // length cannot loop forever. With end 20, pos 15 and len 5, pos + len = 20 exceeds 19, so
        // the record is rejected.
        if (len < kLeafOverhead || pos + len > end - 1) {  // must end before the terminator
            std::fprintf(out_, "bad record at word %llu (id %u, length %u)\n",
                         static_cast<unsigned long long>(pos), id, len);
            return;
        }
        const uint32_t last = Word(pos + len - 1);
        // A record ending in the terminator, and long enough for a container header, is a
        // container. Any other record is a leaf whose last word is its type tag.
        if (last == kTerminator && len >= kContainerOverhead) {
            std::fprintf(out_, "container ");
            PrintId(id, out_);
            std::fprintf(out_, " instance %u length %u\n", Word(pos + 2), len);
            if (depth >= kMaxDepth) {
                std::fprintf(out_, "%*s...\n", 2 * depth + 2, "");
            } else {
                // The check above already kept this child inside its parent, so its own clamp only
                // adds the tree bound.
                PrintContainer(pos, depth + 1);
            }
        } else {
            std::fprintf(out_, "record ");
            PrintId(id, out_);
            std::fputc(' ', out_);
            PrintValue(root_ + pos, len, out_);
            std::fputc('\n', out_);
        }
        // len is at least kLeafOverhead here, so this always moves to the next sibling.
        pos += len;
    }
}

// Reads through the pointer without Word's bound, so the caller must pass a length of at least
// kLeafOverhead that stays inside the tree; otherwise words underflows.
void BlockDump::PrintValue(const uint32_t* record, uint32_t length, FILE* out) {
    const uint32_t type = Load(record + length - 1);
    const uint32_t words = length - kLeafOverhead;
    // The payload follows the id and length words.
    const uint32_t* p = record + 2;
    const char* name = TypeName(type);
    if (!name) {
        std::fprintf(out, "type %u words %u", type, words);
        return;
    }
    std::fprintf(out, "%s", name);
    switch (type) {
        case kTypeDouble:
            if (words >= 2) {
                // The double is stored low word first. memcpy reinterprets its bits without
                // breaking aliasing rules.
                const uint64_t bits = uint64_t{Load(p)} | (uint64_t{Load(p + 1)} << 32);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                std::fprintf(out, " %.17g", d);
            }
            break;
        case kTypeInt:
        case kTypeIntOrBool:
            if (words >= 1) std::fprintf(out, " %d", static_cast<int32_t>(Load(p)));
            break;
        case kTypeU32:
        case kTypeWord:
            if (words >= 1) std::fprintf(out, " %u", Load(p));
            break;
        case kTypeString:
            std::fprintf(out, " words %u ", words);
            PrintText(p, words, out);
            break;
        case kTypeRing:
            std::fprintf(out, " words %u", words);
            if (words >= 2) std::fprintf(out, " position %u counter %u", Load(p), Load(p + 1));
            break;
        case kTypeImage:
            std::fprintf(out, " words %u", words);
            if (words >= 4)
                std::fprintf(out, " counter %u size %ux%u bytes %u", Load(p), Load(p + 1),
                             Load(p + 2), Load(p + 3));
            break;
        case kTypeList:
            std::fprintf(out, " words %u", words);
            if (words >= 1) std::fprintf(out, " count %u", Load(p));
            break;
        default:
            std::fprintf(out, " words %u", words);
            break;
    }
}

void BlockDump::PrintControl() {
    // The control area starts at word treeWords_, which Word still allows for kControlWords more
    // words.
    const uint64_t c = treeWords_;
    std::fprintf(out_, "control at word %llu: connected %u", static_cast<unsigned long long>(c),
                 Word(c + kCtlPeerConnected));
    const struct {
        const char* name;
        uint32_t word;
    } fields[] = {{"creator-challenge", kCtlCreatorChallenge},
                  {"creator-response", kCtlCreatorResponse},
                  {"opener-response", kCtlOpenerResponse},
                  {"opener-challenge", kCtlOpenerChallenge}};
    for (const auto& f : fields) {
        std::fprintf(out_, " %s ", f.name);
        // Each handshake field prints as kHandshakeFieldBytes / 4 words in eight-digit hex, with
        // no separators.
        for (uint32_t i = 0; i < kHandshakeFieldBytes / 4; ++i)
            std::fprintf(out_, "%08X", Word(c + f.word + i));
    }
    std::fprintf(out_, " counter %u authorised %u", Word(c + kCtlHandshakeCounter),
                 Word(c + kCtlAuthorised));
    // Counts the nonzero words that lie outside every named control field.
    uint32_t unused = 0;  // words the format leaves unused must stay 0
    for (uint32_t w = 0; w < kControlWords; ++w) {
        const bool field = w == kCtlPeerConnected || w == kCtlHandshakeCounter ||
                           w == kCtlAuthorised ||
                           (w >= kCtlCreatorChallenge && w < kCtlCreatorChallenge + 4) ||
                           (w >= kCtlCreatorResponse && w < kCtlCreatorResponse + 4) ||
                           (w >= kCtlOpenerResponse && w < kCtlOpenerResponse + 4) ||
                           (w >= kCtlOpenerChallenge && w < kCtlOpenerChallenge + 4);
        if (!field && Word(c + w) != 0) ++unused;
    }
    std::fprintf(out_, " other-nonzero %u\n", unused);
}
