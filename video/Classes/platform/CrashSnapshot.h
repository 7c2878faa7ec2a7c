#pragma once

#include <cstddef>
#include <cstdint>

// What the crashed process hands its report helper through a pipe: plain words and fixed
// texts (the handler may not allocate). Both sides are the same executable, so the layout
// needs no versioning beyond the magic word.
// Threads: filled by the crashing thread (one at a time), read by the helper process.
struct CrashSnapshot {
    static constexpr uint32_t kMagic = 0x54565243u;  // "CRVT"
    static constexpr int kMaxFrames = 64;
    static constexpr int kNameBytes = 256;
    static constexpr int kRegisters = 23;  // x86-64 gregs in ucontext order

    struct Frame {
        uint64_t pc;
        uint64_t sp;
        uint64_t rbp;
        uint64_t cfa;           // the caller's stack pointer: the frame base at -O0 for gcc
        uint64_t offset;        // from the start of `name`
        char name[kNameBytes];  // raw symbol name from the ELF symbol tables; empty when unknown
    };

    uint32_t magic;
    int32_t pid;
    int32_t signal;  // 0 for an uncaught exception
    int32_t siCode;
    uint32_t code;
    uint64_t faultData;  // the address the signal names
    uint64_t ip;         // the instruction pointer of the fault
    char name[512];      // the code's name, or the exception's type and what()
    uint64_t registers[kRegisters];
    int32_t frameCount;
    Frame frames[kMaxFrames];
};

// Text in a fixed buffer for the report: never allocates, cuts what does not fit. Used by the
// signal handler, so only plain stores and write(2).
class CrashText {
public:
    static constexpr size_t kBytes = 1024;  // one part of the report

    CrashText& Str(const char* s, size_t max = kBytes) {
        for (size_t i = 0; s && s[i] && i < max; ++i) Put(s[i]);
        return *this;
    }
    // Upper-case hex, at least `digits` wide.
    CrashText& Hex(uint64_t v, int digits) {
        char d[16];
        int n = 0;
        do {
            d[n++] = "0123456789ABCDEF"[v & 15];
            v >>= 4;
        } while (v && n < 16);
        for (int i = n; i < digits; ++i) Put('0');
        while (n) Put(d[--n]);
        return *this;
    }
    CrashText& Dec(uint64_t v) {
        char d[20];
        int n = 0;
        do {
            d[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 20);
        while (n) Put(d[--n]);
        return *this;
    }
    size_t Size() const { return n_; }
    const char* Data() const { return buf_; }
    bool WriteTo(int fd);  // writes and empties the text

private:
    void Put(char c) {
        if (n_ < kBytes) buf_[n_++] = c;
    }
    char buf_[kBytes];
    size_t n_ = 0;
};

// The registers section ("\r\nRegisters:\r\n" and the lines below it), async-signal-safe.
void WriteCrashRegisters(int fd, const CrashSnapshot& s);

// The function symbol that holds `address` (a run-time address in the module at `path`,
// loaded `bias` bytes above its link addresses), from the ELF file's own symbol tables:
// `name` gets its raw name (cut to `size`), `offset` the distance from its start. Heap-free
// (one fixed buffer, pread), so the signal handler may use it while the heap's lock is held;
// one caller at a time. False when the file is no regular ELF file or has no such symbol.
bool CrashSymbolName(const char* path, uint64_t bias, uint64_t address, char* name, size_t size,
                     uint64_t* offset);
