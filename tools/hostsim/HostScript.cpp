/*
 * Interprets a line-based test script that plays the host against the engine. It builds the host's
 * shared block and layout through the Comms calls, writes records and ring requests into it,
 * starts and stops engine processes, and checks what the engine publishes: its block, its reply
 * rings, its output window and its previews. RunLine strips comments, expands environment
 * variables and splits words, and Run hands the words to a Cmd method by the first word; each
 * command answers true, or prints a FAIL line through Fail and answers false. Units are added
 * before `finish`, and their records are reached through HostContainer only after it. The engine's
 * block is opened lazily and its reply rings are cached in rings_ until the engine stops or the
 * host quits.
 */
#include "HostScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/UtfConversion.h"

namespace {
using namespace hostlink::wire;
constexpr int kDefaultWaitMs = 20000;  // a hang guard: waits end as soon as their condition holds
constexpr int kPollMs = 20;
constexpr int kRampStepMs = 16;  // about one frame
// Upper bound on an effect-list item's length word in CmdEffects; an item claiming more is skipped
// rather than walked.
constexpr uint32_t kMaxItemWords = 4096;
// A unit type the host's layout does not know: it only uses up an instance.
constexpr uint32_t kUnknownUnitType = 512;

// Base 0, so "0x1f" is read as hex and "017" as octal. The answer is false on empty text, on
// trailing characters, or on overflow, which strtol reports through errno.
bool ParseLong(const std::string& text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && errno == 0;
}

std::string ToHex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Unlike ParseLong, out-of-range values are not rejected; only empty text or trailing characters
// fail.
bool ParseDouble(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// An operator it does not know answers false. Callers that take OP from the script check it first
// with IsOperator.
bool Compare(double left, const std::string& op, double right) {
    if (op == "==") return left == right;
    if (op == "!=") return left != right;
    if (op == ">") return left > right;
    if (op == ">=") return left >= right;
    if (op == "<") return left < right;
    if (op == "<=") return left <= right;
    return false;
}

// The host's overlay containers as `set` and `request` name them.
const std::string kOverlayText = "overlay-text";
const std::string kOverlayPicture = "overlay-picture";

bool IsOperator(const std::string& op) {
    return op == "==" || op == "!=" || op == ">" || op == ">=" || op == "<" || op == "<=";
}

// Polls `done` until it holds or the time is up; answers the last result.
bool WaitUntil(int timeoutMs, const std::function<bool()>& done) {
    // done is tried once before the clock is read, so a timeout of 0 gives exactly one check.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// A process's resident set and its peak in KiB (VmRSS and VmHWM of /proc/PID/status); -1
// for what cannot be read.
struct Resident {
    long kb = -1;
    long peakKb = -1;
};

// Each line is tried against both patterns. sscanf leaves a field alone when its pattern does not
// match, so each field ends as the value from its matching line, or -1.
Resident ReadResident(pid_t pid) {
    Resident r;
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return r;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        std::sscanf(line, "VmHWM: %ld kB", &r.peakKb);
        std::sscanf(line, "VmRSS: %ld kB", &r.kb);
    }
    std::fclose(status);
    return r;
}

// Words from index `from` on, with single spaces between them; an empty string when `from` is at
// or past the end. Runs of blanks in the script come back as one space.
std::string Join(const std::vector<std::string>& words, size_t from) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

// Replaces $NAME (letters, digits, underscore) and ${NAME} with the environment's value, and an
// unset name gives nothing. An unclosed ${ is kept as written together with the rest of the line.
// Example: with HOME=/h, "a $HOME/b ${X" becomes "a /h/b ${X".
std::string Expand(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '$') {
            out += line[i];
            continue;
        }
        size_t begin = i + 1, end;
        if (begin < line.size() && line[begin] == '{') {
            end = line.find('}', begin);
            if (end == std::string::npos) {
                out += line.substr(i);
                break;
            }
            const char* value = std::getenv(line.substr(begin + 1, end - begin - 1).c_str());
            out += value ? value : "";
            i = end;
        } else {
            end = begin;
            while (end < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
                ++end;
            const char* value = std::getenv(line.substr(begin, end - begin).c_str());
            out += value ? value : "";
            i = end - 1;
        }
    }
    return out;
}

// Any other word maps to kUnknownUnitType, which the layout may refuse; CmdUnit does not count
// that refusal as a failure.
uint32_t UnitType(const std::string& kind) {
    if (kind == "deck") return kDeckContainer;
    if (kind == "effect") return kEffectContainer;
    if (kind == "fader") return kFaderContainer;
    return kUnknownUnitType;
}

// An optional prefix from the environment goes in front of the block's name. Example: prefix "t1_"
// and name "x" give /dev/shm/t1_x.
std::string ShmPath(const char* name) {
    const char* prefix = std::getenv("TURNVANE_SHM_PREFIX");
    return std::string("/dev/shm/") + (prefix ? prefix : "") + name;
}
}  // namespace

HostScript::HostScript(std::string enginePath) : enginePath_(std::move(enginePath)) {}

HostScript::~HostScript() { Finish(); }

// Stops the second engine before the first, giving each kDefaultWaitMs after SIGTERM, and resets
// both. Rings are closed before the channels they were opened from are released. The handles and
// foreignBlock_ are cleared afterwards, so a later call, such as the one from the destructor,
// finds nothing left to release.
void HostScript::Finish() {
    for (auto* process : {&second_, &process_}) {
        if (*process && (*process)->IsRunning()) {
            int status = 0;
            long elapsed = 0;
            (*process)->Stop(kDefaultWaitMs, status, elapsed);
        }
        process->reset();
    }
    for (auto& [container, ring] : rings_) CommsCloseRing(ring);
    rings_.clear();
    if (engine_) CommsReleaseOpenedChannel(engine_);
    if (host_) CommsReleaseCreatedChannel(host_);
    engine_ = host_ = 0;
    CommsDestroyAll();
    // The foreign block file is one this program made, so it is removed by its path.
    if (!foreignBlock_.empty()) unlink(foreignBlock_.c_str());
    foreignBlock_.clear();
}

// Answers false so that commands can end with `return Fail(...)`.
bool HostScript::Fail(const std::string& why) {
    std::printf("hostsim: FAIL %s\n", why.c_str());
    return false;
}

bool HostScript::RunLine(const std::string& raw, int lineNumber) {
    // Everything from the first '#' on is dropped, even inside a word. Expansion runs afterwards,
    // so a '#' inside an environment value survives.
    std::string line = raw.substr(0, raw.find('#'));
    line = Expand(line);
    Words words;
    size_t at = 0;
    // Splits on spaces, tabs, CR and LF; there is no quoting, so every word is free of blanks.
    while (at < line.size()) {
        const size_t begin = line.find_first_not_of(" \t\r\n", at);
        if (begin == std::string::npos) break;
        const size_t end = line.find_first_of(" \t\r\n", begin);
        words.push_back(
            line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        at = end == std::string::npos ? line.size() : end;
    }
    if (words.empty()) return true;
    // Flushed so that the echo of the command appears before anything the command or the engine's
    // reader thread prints.
    std::printf("hostsim: %d: %s\n", lineNumber, Join(words, 0).c_str());
    std::fflush(stdout);
    return Run(words);
}

bool HostScript::Run(const Words& w) {
    // w is never empty here, because RunLine returns early on a line with no words.
    const std::string& c = w[0];
    if (c == "output") return CmdOutput(w);
    if (c == "unit") return CmdUnit(w);
    if (c == "finish") return CmdFinish();
    if (c == "set") return CmdSet(w);
    if (c == "request") return CmdRequest(w);
    if (c == "engine") return CmdEngine(w);
    if (c == "second-engine") return CmdSecondEngine(w);
    if (c == "shrink") return CmdShrink(w);
    if (c == "screensaver") return CmdScreenSaver(w);
    if (c == "foreign-engine-block") return CmdForeignEngineBlock();
    if (c == "expect-int") return CmdExpectValue(w, false);
    if (c == "expect-double") return CmdExpectValue(w, true);
    if (c == "expect-order") return CmdExpectOrder(w);
    if (c == "expect-absent") return CmdExpectAbsent(w);
    if (c == "expect-message") return CmdExpectMessage(w);
    if (c == "count-messages") return CmdCountMessages(w);
    if (c == "clear-messages") {
        if (w.size() != 2) return Fail("usage: clear-messages ID/INSTANCE");
        // Reads everything pending off the cached reply ring, so a later expect-message or
        // count-messages only sees newer replies.
        uint32_t* ring = EngineRing(EngineContainer(w[1]));
        std::vector<uint32_t> codes;
        if (!ring || !Drain(ring, codes)) return Fail("no reply ring in " + w[1]);
        return true;
    }
    if (c == "expect-block-gone") {
        struct stat info;
        const std::string path = ShmPath("orvanta_sharing");
        // The optional first argument is the timeout in ms, read with atoi. A word that is not a
        // number gives 0, which is a single check.
        const bool gone = WaitUntil(w.size() > 1 ? std::atoi(w[1].c_str()) : kDefaultWaitMs,
                                    [&] { return stat(path.c_str(), &info) != 0; });
        return gone ? true : Fail(path + " still exists");
    }
    if (c == "ramp") return CmdRamp(w);
    if (c == "write-png") {
        // A picture for the engine to load: one colour, W x H.
        long v[5];
        if (w.size() != 7) return Fail("usage: write-png FILE W H R G B");
        // v holds W, H, R, G and B: the sizes must lie in 1..4096 and the colours in 0..255.
        for (int i = 0; i < 5; ++i)
            if (!ParseLong(w[2 + i], v[i]) || v[i] < 0 || (i < 2 && (v[i] < 1 || v[i] > 4096)) ||
                (i >= 2 && v[i] > 255))
                return Fail("not a size or colour: " + w[2 + i]);
        std::vector<unsigned char> rgb;
        // W*H pixels of three bytes each, so at most 4096*4096*3 bytes, about 48 MiB.
        for (long i = 0; i < v[0] * v[1]; ++i)
            rgb.insert(rgb.end(),
                       {static_cast<unsigned char>(v[2]), static_cast<unsigned char>(v[3]),
                        static_cast<unsigned char>(v[4])});
        return WriteRgbPng(w[1], static_cast<int>(v[0]), static_cast<int>(v[1]), rgb.data())
                   ? true
                   : Fail("could not write " + w[1]);
    }
    if (c == "file") {
        // Files change under a playing deck: in place (copy, truncate), replaced (rename), gone.
        namespace fs = std::filesystem;
        std::error_code error;
        long bytes = 0;
        // Each std::filesystem call reports through `error` instead of throwing, and the outcome
        // is checked once at the end.
        if (w.size() == 4 && w[1] == "copy") {
            fs::copy_file(w[2], w[3], fs::copy_options::overwrite_existing, error);
        } else if (w.size() == 4 && w[1] == "rename") {
            fs::rename(w[2], w[3], error);
        } else if (w.size() == 4 && w[1] == "truncate" && ParseLong(w[3], bytes) && bytes >= 0) {
            fs::resize_file(w[2], static_cast<uintmax_t>(bytes), error);
        } else if (w.size() == 3 && w[1] == "remove") {
            fs::remove(w[2], error);
        } else if (w.size() == 3 && w[1] == "fifo") {
            // A FIFO that no one writes: whoever opens it for reading and waits, waits for good.
            if (::mkfifo(w[2].c_str(), 0600) != 0) error.assign(errno, std::generic_category());
        } else {
            return Fail(
                "usage: file copy FROM TO | rename FROM TO | truncate FILE BYTES | remove FILE | "
                "fifo FILE");
        }
        // Any filesystem error fails the command, showing the words after `file` and the system's
        // message.
        return error ? Fail(Join(w, 1) + ": " + error.message()) : true;
    }
    if (c == "window") return CmdWindow(w);
    if (c == "host-quit") {
        // The host goes away while the engine runs: its block is closed and its name removed.
        if (!host_) return Fail("no host block");
        // Rings go first, then the host channel. units_ is emptied because its instances belong to
        // the released layout, but finished_ keeps its value.
        for (auto& [container, ring] : rings_) CommsCloseRing(ring);
        rings_.clear();
        CommsReleaseCreatedChannel(host_);
        host_ = 0;
        units_.clear();
        CommsDestroyAll();
        return true;
    }
    if (c == "dump") return CmdDump();
    if (c == "effects") return CmdEffects(w);
    if (c == "preview") return CmdPreview(w);
    if (c == "sleep") {
        long ms = 0;
        // A negative or non-numeric time gives the usage message.
        if (w.size() != 2 || !ParseLong(w[1], ms) || ms < 0) return Fail("usage: sleep MS");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    if (c == "print") {
        std::printf("%s\n", Join(w, 1).c_str());
        return true;
    }
    return Fail("unknown command " + c);
}

// ---- the host's block ----

bool HostScript::CmdOutput(const Words& w) {
    // The host channel is made by the first `output` only; later outputs add units to the same
    // layout.
    if (w.size() > 2) return Fail("usage: output [NAME]");
    if (!host_) host_ = CommsCreateChannel(kHostKind);
    if (!host_) return Fail("the host's block could not be made (another host running?)");
    RecordNode* node = CommsAddHostOutputUnit(host_);
    if (!node) return Fail("the layout refused the output unit");
    // Without a name the unit is stored as "out", replacing an earlier unnamed output. The node is
    // kept so that units can be hung under it until `finish`.
    units_[w.size() == 2 ? w[1] : "out"] = {kOutputContainer, CommsHostUnitNumber(host_, node),
                                            node};
    return true;
}

bool HostScript::CmdUnit(const Words& w) {
    long record = 0;
    if (w.size() != 5 || !ParseLong(w[4], record))
        return Fail("usage: unit NAME deck|effect|fader|other PARENT RECORD");
    auto parent = units_.find(w[3]);
    // The parent must exist and still have its node, which is only true before `finish`.
    if (!host_ || finished_ || parent == units_.end() || !parent->second.node)
        return Fail("no open layout with a unit " + w[3]);
    const uint32_t type = UnitType(w[2]);
    RecordNode* node =
        CommsAddHostUnit(host_, type, parent->second.node, static_cast<uint32_t>(record));
    if (!node) {
        // A refusal of the unknown type is not a failure, and it leaves no entry in units_.
        if (type == kUnknownUnitType) return true;
        return Fail("the layout refused unit " + w[1]);
    }
    units_[w[1]] = {type, CommsHostUnitNumber(host_, node), node};
    std::printf("hostsim: unit %s is %s %u\n", w[1].c_str(), w[2].c_str(), units_[w[1]].instance);
    return true;
}

bool HostScript::CmdFinish() {
    if (!host_ || finished_) return Fail("no open layout");
    if (!CommsFinishLayout(host_)) return Fail("the layout could not be finished");
    finished_ = true;
    // With the nodes cleared, CmdUnit refuses any further unit, because it needs the parent's
    // node.
    for (auto& [name, unit] : units_) unit.node = nullptr;
    return true;
}

uint32_t* HostScript::HostContainer(const std::string& name) {
    // "UNIT" or "UNIT/ID/INSTANCE", a container nested in the unit's (a deck's 512/1); the
    // overlay containers by their own names.
    if (finished_ && (name == kOverlayText || name == kOverlayPicture))
        return CommsFindContainer(
            host_, name == kOverlayText ? kTextOverlayContainer : kPictureOverlayContainer,
            kOverlayInstance);
    // Example: "a/7/2" looks up unit a, then the container with id 7 and instance 2 inside the
    // unit's container; "a" alone answers the unit's own container.
    const size_t slash = name.find('/');
    auto it = units_.find(name.substr(0, slash));
    // Before `finish` no name resolves, overlays included.
    if (!finished_ || it == units_.end()) return nullptr;
    uint32_t* container = CommsFindContainer(host_, it->second.containerId, it->second.instance);
    if (slash == std::string::npos || !container) return container;
    const size_t second = name.find('/', slash + 1);
    long id = 0, instance = 0;
    // A single slash without a second one, or a part that is not a number, answers nullptr.
    if (second == std::string::npos || !ParseLong(name.substr(slash + 1, second - slash - 1), id) ||
        !ParseLong(name.substr(second + 1), instance))
        return nullptr;
    return CommsFindContainerIn(host_, container, static_cast<uint32_t>(id),
                                static_cast<uint32_t>(instance));
}

bool HostScript::CmdSet(const Words& w) {
    long id = 0;
    if (w.size() < 5 || !ParseLong(w[2], id))
        return Fail("usage: set UNIT RECORD int|double|text|narrow|floats|units|fill VALUE...");
    uint32_t* container = HostContainer(w[1]);
    if (!container) return Fail("no unit " + w[1] + " in a finished layout");
    // RECORD is the child's id inside the container, parsed like every number here with base 0.
    uint32_t* record = CommsFindChild(host_, container, static_cast<uint32_t>(id));
    if (!record) return Fail("unit " + w[1] + " has no record " + w[2]);
    int status = -1;
    if (w[3] == "int") {
        long value = 0;
        if (!ParseLong(w[4], value)) return Fail("not an int: " + w[4]);
        status = CommsSetInt(host_, record, static_cast<int32_t>(value));
    } else if (w[3] == "double") {
        double value = 0;
        if (!ParseDouble(w[4], value)) return Fail("not a double: " + w[4]);
        status = CommsSetDouble(host_, record, value);
    } else if (w[3] == "text") {
        // All words from VALUE on, as UTF-16 with a NUL unit. Example: "hi" becomes three units,
        // so six bytes are written.
        std::u16string text = Utf8ToWString(Join(w, 4));
        text.push_back(u'\0');
        status = CommsSetBytes(host_, record, text.data(),
                               static_cast<uint32_t>(text.size() * sizeof(char16_t)));
    } else if (w[3] == "narrow") {
        // Narrow text (the overlay's face name): its bytes and a NUL.
        std::string text = Join(w, 4);
        text.push_back('\0');
        status = CommsSetBytes(host_, record, text.data(), static_cast<uint32_t>(text.size()));
    } else if (w[3] == "floats") {
        // No number after "floats" writes an empty payload.
        std::vector<float> values;
        for (size_t i = 4; i < w.size(); ++i) {
            double value = 0;
            if (!ParseDouble(w[i], value)) return Fail("not a number: " + w[i]);
            values.push_back(static_cast<float>(value));
        }
        status = CommsSetBytes(host_, record, values.data(),
                               static_cast<uint32_t>(values.size() * sizeof(float)));
    } else if (w[3] == "units" || w[3] == "fill") {
        // UTF-16 units in hex, written as they are (no NUL added): broken texts for the engine.
        std::u16string units;
        for (size_t i = 4; i < w.size(); ++i) {
            char* end = nullptr;
            // Each word is one hex unit up to ffff. Example: "d800" writes a lone high surrogate.
            const unsigned long unit = std::strtoul(w[i].c_str(), &end, 16);
            if (*end != '\0' || unit > 0xFFFF) return Fail("not a UTF-16 unit: " + w[i]);
            units.push_back(static_cast<char16_t>(unit));
        }
        if (w[3] == "fill") {
            // The whole payload, so no NUL is left anywhere in the record.
            std::vector<uint8_t> probe(1 << 16);
            uint32_t size = static_cast<uint32_t>(probe.size());
            // The record is read into a 64 KiB probe only to learn its payload size. The units, or
            // "a" when none are given, are then repeated and cut to whole units. Example: a
            // 10-byte record with units 41 42 becomes ABABA.
            if (CommsGetBytes(host_, record, probe.data(), &size) != 0)
                return Fail("record not readable");
            std::u16string filled;
            while (filled.size() * sizeof(char16_t) < size) filled += units.empty() ? u"a" : units;
            filled.resize(size / sizeof(char16_t));
            units = filled;
        }
        status = CommsSetBytes(host_, record, units.data(),
                               static_cast<uint32_t>(units.size() * sizeof(char16_t)));
    } else {
        return Fail("unknown value type " + w[3]);
    }
    // Any non-zero status from the Comms write fails the command and shows the number.
    return status == 0 ? true : Fail("write answered " + std::to_string(status));
}

bool HostScript::CmdRequest(const Words& w) {
    long code = 0, count = 1;
    // COUNT defaults to 1, and BODY is every word from the fifth on, joined with single spaces.
    if (w.size() < 3 || !ParseLong(w[2], code) || (w.size() >= 4 && !ParseLong(w[3], count)))
        return Fail("usage: request UNIT CODE [COUNT [BODY]]");
    const std::string body = Join(w, 4);
    uint32_t* container = HostContainer(w[1]);
    if (!container) return Fail("no unit " + w[1] + " in a finished layout");
    // The two overlay containers have their own ring ids; every unit uses kUnitRing.
    const uint32_t ringId = w[1] == kOverlayText      ? kTextRing
                            : w[1] == kOverlayPicture ? kPictureRing
                                                      : kUnitRing;
    // Unlike the engine's reply rings, this ring is opened for one command and closed again on
    // each path.
    uint32_t* ring = CommsOpenRing(host_, CommsFindChild(host_, container, ringId));
    if (!ring) return Fail("unit " + w[1] + " has no request ring");
    for (long i = 0; i < count; ++i) {
        // Every write carries the same code with the two following words 0. An empty body is sent
        // as nullptr with length 0.
        const int status = CommsWriteMessage(ring, static_cast<uint32_t>(code), 0, 0,
                                             static_cast<uint32_t>(body.size()),
                                             body.empty() ? nullptr : body.data());
        // The first failing write ends the command, and the rest of COUNT is not sent.
        if (status != 0) {
            CommsCloseRing(ring);
            return Fail("ring write answered " + std::to_string(status));
        }
    }
    CommsCloseRing(ring);
    return true;
}

// ---- the engine process ----

bool HostScript::OpenEngineBlock(int timeoutMs) {
    // Retries opening the engine's channel every kPollMs until it opens or the time is up; 0 means
    // one try. Once open, the handle stays in engine_ until the engine is stopped or Finish runs.
    if (engine_) return true;
    WaitUntil(timeoutMs, [&] {
        engine_ = CommsOpenChannel(kEngineKind);
        return engine_ != 0;
    });
    return engine_ != 0;
}

bool HostScript::CmdEngine(const Words& w) {
    if (w.size() < 2)
        return Fail("usage: engine start|wait-block|wait-line|rss|pause|resume|stop|exited ...");
    const std::string& what = w[1];
    long ms = kDefaultWaitMs;
    if (what == "start") {
        // One EngineProcess is reused across starts, and its Start refuses while a child is still
        // running.
        if (!process_) process_ = std::make_unique<EngineProcess>();
        const std::string path = w.size() > 2 ? w[2] : enginePath_;
        if (!process_->Start(path)) return Fail("could not start " + path);
        std::printf("hostsim: engine started, pid %d\n", static_cast<int>(process_->Pid()));
        return true;
    }
    if (what == "wait-block") {
        // Without MS the wait lasts kDefaultWaitMs.
        if (w.size() > 2 && !ParseLong(w[2], ms)) return Fail("usage: engine wait-block [MS]");
        return OpenEngineBlock(static_cast<int>(ms)) ? true
                                                     : Fail("the engine's block did not appear");
    }
    if (what == "wait-line") {
        if (w.size() < 4 || !ParseLong(w[2], ms)) return Fail("usage: engine wait-line MS TEXT");
        if (!process_) return Fail("no engine started");
        const std::string text = Join(w, 3);
        return process_->WaitForLine(text, static_cast<int>(ms))
                   ? true
                   : Fail("no engine line \"" + text + "\"");
    }
    if (what == "pause" || what == "resume") {
        // The engine held still while the host writes: what it then finds, it finds at once.
        if (!process_ || !process_->IsRunning()) return Fail("no engine running");
        if (what == "resume") {
            process_->Resume();
            return true;
        }
        // Pause also answers false when the engine ended instead of stopping.
        return process_->Pause() ? true : Fail("the engine did not stop on SIGSTOP");
    }
    if (what == "rss") {
        // A figure for people (the e2e log), never a check: memory depends on the machine.
        if (w.size() < 3) return Fail("usage: engine rss LABEL");
        if (!process_ || !process_->IsRunning()) return Fail("no engine running");
        const Resident r = ReadResident(process_->Pid());
        if (r.kb < 0) return Fail("no resident size in /proc for the engine");
        // The first reading of the run is the baseline for every later difference. mb rounds to
        // the nearest MiB (1536 KiB gives 2), while the difference is truncated.
        if (firstRssKb_ < 0) firstRssKb_ = r.kb;
        const auto mb = [](long kb) { return (kb + 512) / 1024; };
        std::printf(
            "hostsim: engine RSS %s: %ld MB (%+ld MB from the first reading), peak %ld MB\n",
            Join(w, 2).c_str(), mb(r.kb), (r.kb - firstRssKb_) / 1024, mb(r.peakKb));
        return true;
    }
    long expected = 0;
    // stop and exited need exactly MS and STATUS; any other form falls through to the usage
    // message.
    if ((what == "stop" || what == "exited") && w.size() == 4 && ParseLong(w[2], ms) &&
        ParseLong(w[3], expected)) {
        if (!process_) return Fail("no engine started");
        // The cached reply rings of the engine's block are closed before the engine goes, and the
        // cache is emptied.
        for (auto& [container, ring] : rings_) CommsCloseRing(ring);
        rings_.clear();
        int status = -1;
        long elapsed = 0;
        if (what == "stop") {
            const bool ended = process_->Stop(static_cast<int>(ms), status, elapsed);
            std::printf("hostsim: engine ended after %ld ms with status %d\n", elapsed, status);
            if (!ended) return Fail("the engine did not end on SIGTERM within " + w[2] + " ms");
        } else {
            if (!WaitUntil(static_cast<int>(ms), [&] { return process_->HasExited(status); }))
                return Fail("the engine did not end by itself within " + w[2] + " ms");
            std::printf("hostsim: engine ended with status %d\n", status);
        }
        // The engine's channel is released after it ends, so the next wait-block or lookup opens a
        // fresh one.
        if (engine_) CommsReleaseOpenedChannel(engine_);
        engine_ = 0;
        // Expected -1 accepts any non-zero status; any other value must match exactly. Example:
        // expected 0 with a killed engine (status -1) fails.
        if (expected == -1 ? status == 0 : status != expected)
            return Fail("exit status " + std::to_string(status) + ", expected " +
                        (expected == -1 ? "non-zero" : std::to_string(expected)));
        return true;
    }
    return Fail(
        "usage: engine start [PATH] | wait-block [MS] | wait-line MS TEXT | rss LABEL | "
        "pause | resume | stop MS STATUS | exited MS STATUS (-1: any non-zero)");
}

bool HostScript::CmdSecondEngine(const Words& w) {
    // A second engine beside the first, on the same blocks: it must refuse to run.
    const std::string usage =
        "usage: second-engine start | wait-line MS TEXT | no-line TEXT | exited MS STATUS";
    if (w.size() < 2) return Fail(usage);
    long ms = 0, expected = 0;
    if (w[1] == "start") {
        // The second engine always runs enginePath_; unlike `engine start`, it takes no path
        // argument.
        if (!second_) second_ = std::make_unique<EngineProcess>();
        if (!second_->Start(enginePath_)) return Fail("could not start " + enginePath_);
        std::printf("hostsim: second engine started, pid %d\n", static_cast<int>(second_->Pid()));
        return true;
    }
    if (!second_) return Fail("no second engine started");
    if (w[1] == "wait-line" && w.size() >= 4 && ParseLong(w[2], ms)) {
        const std::string text = Join(w, 3);
        return second_->WaitForLine(text, static_cast<int>(ms))
                   ? true
                   : Fail("no line \"" + text + "\" from the second engine");
    }
    if (w[1] == "no-line" && w.size() >= 3) {
        const std::string text = Join(w, 2);
        // A single look at the lines so far, with no waiting.
        return second_->HasPrinted(text) ? Fail("the second engine printed \"" + text + "\"")
                                         : true;
    }
    if (w[1] == "exited" && w.size() == 4 && ParseLong(w[2], ms) && ParseLong(w[3], expected)) {
        int status = -1;
        if (!WaitUntil(static_cast<int>(ms), [&] { return second_->HasExited(status); }))
            return Fail("the second engine did not end by itself within " + w[2] + " ms");
        std::printf("hostsim: second engine ended with status %d\n", status);
        if (expected == -1 ? status == 0 : status != expected)
            return Fail("exit status " + std::to_string(status) + ", expected " +
                        (expected == -1 ? "non-zero" : std::to_string(expected)));
        return true;
    }
    return Fail(usage);
}

// ---- blocks truncated from outside ----

bool HostScript::CmdShrink(const Words& w) {
    // shrink host|engine 0|page|tree: ftruncate the block under everyone who maps it: to
    // nothing, to one page, or to one word past its tree (its control area cut off).
    if (w.size() != 3 || (w[1] != "host" && w[1] != "engine") ||
        (w[2] != "0" && w[2] != "page" && w[2] != "tree"))
        return Fail("usage: shrink host|engine 0|page|tree");
    const bool host = w[1] == "host";
    // A block that is not open yet gets one try, with no waiting.
    const int handle = host ? host_ : (OpenEngineBlock(0) ? engine_ : 0);
    if (!handle) return Fail("no " + w[1] + " block");
    off_t bytes = 0;
    if (w[2] == "page") bytes = sysconf(_SC_PAGESIZE);
    // CommsTreeLength counts 32-bit words. Example: a tree of 100 words leaves 100*4+4 = 404
    // bytes.
    if (w[2] == "tree") bytes = static_cast<off_t>(CommsTreeLength(handle)) * 4 + 4;
    const std::string path = ShmPath(host ? "kxtv_sharing" : "orvanta_sharing");
    // O_NOFOLLOW refuses a symbolic link at the block's name.
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open " + path);
    const bool done = ftruncate(fd, bytes) == 0;
    close(fd);
    if (!done) return Fail("cannot truncate " + path);
    std::printf("hostsim: %s truncated to %lld bytes\n", path.c_str(),
                static_cast<long long>(bytes));
    return true;
}

bool HostScript::CmdForeignEngineBlock() {
    // The engine's block name held by another user (uid 65534): needs the right to give a file
    // away (root).
    const std::string path = ShmPath("orvanta_sharing");
    // O_EXCL fails when the name already exists, so only a file made here is recorded.
    // foreignBlock_ is set before the owner change, so Finish removes the file even when handing
    // it over fails.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("cannot make " + path);
    foreignBlock_ = path;
    // The file gets 4096 bytes, and its owner and group become 65534.
    const bool given = ftruncate(fd, 4096) == 0 && fchown(fd, 65534, 65534) == 0;
    close(fd);
    if (!given) return Fail("cannot give " + path + " to uid 65534 (not root?)");
    std::printf("hostsim: %s made for uid 65534\n", path.c_str());
    return true;
}

// ---- the screen saver ----

bool HostScript::CmdScreenSaver(const Words& w) {
    long ms = 0;
    if (w.size() != 3 || (w[1] != "held" && w[1] != "free") || !ParseLong(w[2], ms) || ms < 0)
        return Fail("usage: screensaver held|free MS");
    // Every X check needs a display.
    if (!x_.HasDisplay()) return Fail("no X display");
    std::string seen;
    const bool ok = x_.ScreenSaverBehaves(w[1] == "held", static_cast<int>(ms), seen);
    std::printf("hostsim: %s (timeout 1 s, watched up to %ld ms)\n", seen.c_str(), ms);
    return ok ? true : Fail("the screen saver is not " + w[1]);
}

// ---- the engine's block ----

uint32_t* HostScript::EngineContainer(const std::string& idSlashInstance) {
    // Both parts are parsed with base 0; example "0x20/1". The engine's block is opened with a
    // single try, so a missing block answers nullptr at once.
    const size_t slash = idSlashInstance.find('/');
    long id = 0, instance = 0;
    if (slash == std::string::npos || !ParseLong(idSlashInstance.substr(0, slash), id) ||
        !ParseLong(idSlashInstance.substr(slash + 1), instance))
        return nullptr;
    if (!OpenEngineBlock(0)) return nullptr;
    return CommsFindContainer(engine_, static_cast<uint32_t>(id), static_cast<uint32_t>(instance));
}

uint32_t* HostScript::EngineRing(uint32_t* container) {
    if (!container) return nullptr;
    // Rings are cached by container address, so one that has been opened is reused, and messages
    // already read stay consumed across commands.
    auto it = rings_.find(container);
    if (it != rings_.end()) return it->second;
    uint32_t* ring = CommsOpenRing(engine_, CommsFindChild(engine_, container, kUnitRing));
    if (ring) rings_[container] = ring;
    return ring;
}

// Reads until the ring yields nothing more. Statuses 0 and 3 carry a message whose code goes into
// `out` and whose body is freed; 2 reports an overrun and reading goes on. 1 ends with true, and
// any other status with false.
bool HostScript::Drain(uint32_t* ring, std::vector<uint32_t>& out) {
    for (;;) {
        uint32_t a = 0, b = 0, c = 0, length = 0;
        void* body = nullptr;
        const int status = CommsReadMessage(ring, &a, &b, &c, &length, &body, true);
        if (status == 0 || status == 3) {
            std::printf("hostsim: message %u %u %u\n", a, b, c);
            std::free(body);
            out.push_back(a);
            continue;
        }
        if (status == 2) {
            std::printf("hostsim: reply ring overrun\n");
            continue;
        }
        return status == 1;
    }
}

bool HostScript::CmdExpectValue(const Words& w, bool isDouble) {
    long id = 0, ms = 0;
    double wanted = 0;
    // Without MS the timeout is 0, so there is one check.
    if (w.size() < 5 || w.size() > 6 || !ParseLong(w[2], id) || !IsOperator(w[3]) ||
        !ParseDouble(w[4], wanted) || (w.size() == 6 && !ParseLong(w[5], ms)))
        return Fail("usage: " + w[0] + " ID/INSTANCE|root RECORD OP VALUE [MS]");
    double last = NAN;
    int status = -1;
    const bool ok = WaitUntil(static_cast<int>(ms), [&] {
        // "root": a record of the root container (the overlay's effect ids).
        uint32_t* container = w[1] == "root" ? nullptr : EngineContainer(w[1]);
        // The container and record are looked up on every poll, so ones that appear during the
        // wait are found. "root" looks the record up in the root container instead.
        uint32_t* record = container ? CommsFindChild(engine_, container, static_cast<uint32_t>(id))
                           : w[1] == "root" && OpenEngineBlock(0)
                               ? CommsFindRecord(engine_, static_cast<uint32_t>(id))
                               : nullptr;
        if (!record) return false;
        if (isDouble) {
            status = CommsGetDouble(engine_, record, &last);
        } else {
            int32_t value = 0;
            uint32_t unsignedValue = 0;
            status = CommsGetInt(engine_, record, &value);
            last = value;
            // When the signed read fails, an unsigned read is tried and its value is compared. A
            // u32 record holding 4294967295 therefore compares as that number.
            if (status != 0 && CommsGetU32(engine_, record, &unsignedValue) == 0) {
                status = 0;
                last = unsignedValue;
            }
        }
        return status == 0 && Compare(last, w[3], wanted);
    });
    // Printed once after the wait, with the last value read, which is NaN when nothing could be
    // read.
    std::printf("hostsim: %s %s = %g (status %d)\n", w[1].c_str(), w[2].c_str(), last, status);
    return ok ? true
              : Fail(w[1] + " record " + w[2] + " is " + std::to_string(last) + ", wanted " + w[3] +
                     " " + w[4]);
}

// "In order" means each container found has a higher address in the engine's block than the one
// named before it.
bool HostScript::CmdExpectOrder(const Words& w) {
    uint32_t* previous = nullptr;
    for (size_t i = 1; i < w.size(); ++i) {
        uint32_t* container = EngineContainer(w[i]);
        if (!container) return Fail("no container " + w[i] + " in the engine's block");
        if (previous && container <= previous)
            return Fail("container " + w[i] + " comes before " + w[i - 1]);
        previous = container;
    }
    return true;
}

// A single look with no waiting: each container named must be missing at that moment.
bool HostScript::CmdExpectAbsent(const Words& w) {
    for (size_t i = 1; i < w.size(); ++i)
        if (EngineContainer(w[i])) return Fail("container " + w[i] + " is in the engine's block");
    return true;
}

bool HostScript::CmdExpectMessage(const Words& w) {
    long code = 0, ms = kDefaultWaitMs;
    // Without MS the wait lasts kDefaultWaitMs.
    if (w.size() < 3 || !ParseLong(w[2], code) || (w.size() == 4 && !ParseLong(w[3], ms)))
        return Fail("usage: expect-message ID/INSTANCE CODE [MS]");
    bool seen = false;
    // The answer of WaitUntil is not used; `seen` decides.
    WaitUntil(static_cast<int>(ms), [&] {
        uint32_t* ring = EngineRing(EngineContainer(w[1]));
        if (!ring) return false;
        // Reads one at a time so that messages after the wanted one stay for the next check.
        for (;;) {
            uint32_t a = 0, b = 0, c = 0, length = 0;
            void* body = nullptr;
            const int status = CommsReadMessage(ring, &a, &b, &c, &length, &body, true);
            std::free(body);
            if (status == 2) continue;
            if (status != 0 && status != 3) return false;
            std::printf("hostsim: message %u %u %u\n", a, b, c);
            // Messages before the wanted one are consumed and only printed.
            if (a == static_cast<uint32_t>(code)) return seen = true;
        }
    });
    return seen ? true : Fail("no message " + w[2] + " from " + w[1]);
}

bool HostScript::CmdCountMessages(const Words& w) {
    long code = 0, ms = 0, wanted = 0;
    if (w.size() != 6 || !ParseLong(w[2], code) || !ParseLong(w[3], ms) || !IsOperator(w[4]) ||
        !ParseLong(w[5], wanted))
        return Fail("usage: count-messages ID/INSTANCE CODE MS OP N");
    // The ring is drained for the whole MS, even once the count is reached, and the codes are
    // counted at the end. With MS 0 the do-while drains once.
    uint32_t* ring = EngineRing(EngineContainer(w[1]));
    if (!ring) return Fail("no reply ring in " + w[1]);
    std::vector<uint32_t> codes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (!Drain(ring, codes)) return Fail("the reply ring of " + w[1] + " died");
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    } while (std::chrono::steady_clock::now() < end);
    long count = 0;
    for (uint32_t a : codes)
        if (a == static_cast<uint32_t>(code)) ++count;
    std::printf("hostsim: %ld message(s) %ld from %s\n", count, code, w[1].c_str());
    return Compare(static_cast<double>(count), w[4], static_cast<double>(wanted))
               ? true
               : Fail(std::to_string(count) + " messages " + w[2] + ", wanted " + w[4] + " " +
                      w[5]);
}

bool HostScript::CmdDump() {
    if (!OpenEngineBlock(0)) return Fail("no engine block");
    static const uint32_t kOutputRecords[] = {
        kOutputWidthReply,   kOutputHeightReply,     kOutputXReply,      kOutputYReply,
        kOutputMonitorReply, kOutputFullscreenReply, kOutputVisibleReply};
    // The output's replies are optional. Each value starts at 0 and is printed whatever the read
    // answers.
    if (uint32_t* out = CommsFindContainer(engine_, kOutputReplyContainer, kOutputInstance)) {
        double fps = 0;
        CommsGetDouble(engine_, CommsFindChild(engine_, out, kOutputFrameRateReply), &fps);
        std::printf("hostsim: %u/%u %u = %.2f", kOutputReplyContainer, kOutputInstance,
                    kOutputFrameRateReply, fps);
        for (uint32_t id : kOutputRecords) {
            int32_t value = 0;
            CommsGetInt(engine_, CommsFindChild(engine_, out, id), &value);
            std::printf(", %u = %d", id, value);
        }
        std::printf("\n");
    }
    // Reports, for each host unit, whether the engine made a preview or deck reply container with
    // that unit's instance.
    for (auto& [name, unit] : units_) {
        if (CommsFindContainer(engine_, kPreviewContainer, unit.instance))
            std::printf("hostsim: preview container %u/%u for %s\n", kPreviewContainer,
                        unit.instance, name.c_str());
        if (CommsFindContainer(engine_, kDeckReplyContainer, unit.instance))
            std::printf("hostsim: reply container %u/%u for %s\n", kDeckReplyContainer,
                        unit.instance, name.c_str());
    }
    return true;
}

// ---- the output window ----

unsigned long HostScript::EngineWindow() {
    // With no engine running, pid 0 is passed and x_.Find has only the title to go by.
    const pid_t pid = process_ && process_->IsRunning() ? process_->Pid() : 0;
    return x_.Find(title_, pid);
}

bool HostScript::CmdWindow(const Words& w) {
    if (w.size() < 2)
        return Fail(
            "usage: window title|expect|expect-state|expect-pixel|expect-match|close|screenshot "
            "...");
    if (w[1] == "title") {
        title_ = Join(w, 2);
        return true;
    }
    if (!x_.HasDisplay()) return Fail("no X display");
    long ms = kDefaultWaitMs;
    if (w[1] == "expect") {
        long want[4];
        if (w.size() < 6 || w.size() > 7) return Fail("usage: window expect X Y W H [MS]");
        for (int i = 0; i < 4; ++i)
            if (!ParseLong(w[2 + i], want[i])) return Fail("not a number: " + w[2 + i]);
        if (w.size() == 7 && !ParseLong(w[6], ms)) return Fail("not a number: " + w[6]);
        XWindowState state;
        const bool ok = WaitUntil(static_cast<int>(ms), [&] {
            state = x_.Query(EngineWindow());
            // All four numbers must match exactly in the same query.
            return state.found && state.x == want[0] && state.y == want[1] &&
                   state.width == want[2] && state.height == want[3];
        });
        std::printf("hostsim: window %s at %d,%d size %dx%d, %s\n",
                    state.found ? "found" : "not found", state.x, state.y, state.width,
                    state.height, state.mapState.c_str());
        return ok ? true : Fail("the window is not at " + Join(w, 2));
    }
    if (w[1] == "expect-state") {
        if (w.size() < 3 || (w.size() == 4 && !ParseLong(w[3], ms)))
            return Fail("usage: window expect-state viewable|unmapped [MS]");
        // Any word but "viewable" waits for the unmapped state.
        const std::string wanted = w[2] == "viewable" ? "IsViewable" : "IsUnMapped";
        XWindowState state;
        const bool ok = WaitUntil(static_cast<int>(ms), [&] {
            state = x_.Query(EngineWindow());
            return state.found && state.mapState == wanted;
        });
        std::printf("hostsim: window state %s\n",
                    state.found ? state.mapState.c_str() : "(no window)");
        return ok ? true : Fail("the window is not " + w[2]);
    }
    if (w[1] == "expect-pixel") {
        // v holds X, Y, R, G, B and the tolerance, which defaults to 24.
        long v[6] = {0, 0, 0, 0, 0, 24};
        if (w.size() < 7 || w.size() > 9)
            return Fail("usage: window expect-pixel X Y R G B [TOLERANCE [MS]]");
        // Fills at most up to the tolerance; MS, the ninth word, is parsed separately.
        for (size_t i = 2; i < w.size() && i < 8; ++i)
            if (!ParseLong(w[i], v[i - 2])) return Fail("not a number: " + w[i]);
        if (w.size() == 9 && !ParseLong(w[8], ms)) return Fail("not a number: " + w[8]);
        int rgb[3] = {-1, -1, -1};
        const bool ok = WaitUntil(static_cast<int>(ms), [&] {
            if (!x_.Pixel(EngineWindow(), static_cast<int>(v[0]), static_cast<int>(v[1]), rgb))
                return false;
            for (int c = 0; c < 3; ++c)
                if (std::abs(rgb[c] - v[2 + c]) > v[5]) return false;
            return true;
        });
        std::printf("hostsim: pixel %ld,%ld is %d %d %d\n", v[0], v[1], rgb[0], rgb[1], rgb[2]);
        return ok ? true
                  : Fail("pixel " + w[2] + "," + w[3] + " is not " + w[4] + " " + w[5] + " " +
                         w[6]);
    }
    if (w[1] == "expect-match") {
        // Two pixels of the window agree: one pane shows what another shows.
        long v[5] = {0, 0, 0, 0, 24};
        if (w.size() < 6 || w.size() > 8)
            return Fail("usage: window expect-match X Y X2 Y2 [TOLERANCE [MS]]");
        for (size_t i = 2; i < w.size() && i < 7; ++i)
            if (!ParseLong(w[i], v[i - 2])) return Fail("not a number: " + w[i]);
        if (w.size() == 8 && !ParseLong(w[7], ms)) return Fail("not a number: " + w[7]);
        int first[3] = {-1, -1, -1}, second[3] = {-1, -1, -1};
        const bool ok = WaitUntil(static_cast<int>(ms), [&] {
            const unsigned long id = EngineWindow();
            if (!x_.Pixel(id, static_cast<int>(v[0]), static_cast<int>(v[1]), first) ||
                !x_.Pixel(id, static_cast<int>(v[2]), static_cast<int>(v[3]), second))
                return false;
            for (int c = 0; c < 3; ++c)
                if (std::abs(first[c] - second[c]) > v[4]) return false;
            return true;
        });
        std::printf("hostsim: pixel %ld,%ld is %d %d %d; pixel %ld,%ld is %d %d %d\n", v[0], v[1],
                    first[0], first[1], first[2], v[2], v[3], second[0], second[1], second[2]);
        return ok ? true
                  : Fail("pixels " + w[2] + "," + w[3] + " and " + w[4] + "," + w[5] + " differ");
    }
    if (w[1] == "close") {
        const unsigned long id = EngineWindow();
        return x_.SendClose(id) ? true : Fail("no window to close");
    }
    if (w[1] == "key") {
        if (w.size() != 3) return Fail("usage: window key KEYSYM");
        return x_.TypeKey(EngineWindow(), w[2]) ? true : Fail("no key into the window");
    }
    if (w[1] == "focus" || w[1] == "unfocus") {
        // unfocus passes window 0 instead of the engine's window.
        return x_.Focus(w[1] == "focus" ? EngineWindow() : 0) ? true : Fail("no focus change");
    }
    if (w[1] == "double-click") {
        return x_.DoubleClick(EngineWindow()) ? true : Fail("no double click on the window");
    }
    if (w[1] == "screenshot") {
        if (w.size() != 3) return Fail("usage: window screenshot FILE");
        if (!x_.Screenshot(EngineWindow(), w[2])) return Fail("no screenshot of the window");
        std::printf("hostsim: screenshot %s\n", w[2].c_str());
        return true;
    }
    return Fail("unknown window command " + w[1]);
}

// ---- the effect list and the previews ----

bool HostScript::CmdEffects(const Words& w) {
    long wanted = 0;
    // "effects order ID...": these ids are listed, in this order (others may come between).
    std::vector<uint32_t> order;
    // In order mode every word after "order" is an id; the other forms are checked below.
    const bool byOrder = w.size() >= 2 && w[1] == "order";
    for (size_t i = 2; byOrder && i < w.size(); ++i) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(w[i].c_str(), &end, 0);
        // Base 0, so ids can be written in hex as 0x...
        if (w[i].empty() || *end != '\0' || id > 0xFFFFFFFFul)
            return Fail("not an effect id: " + w[i]);
        order.push_back(static_cast<uint32_t>(id));
    }
    // Allowed without "order": no arguments, or OP N.
    if (!byOrder && w.size() != 1 &&
        (w.size() != 3 || !IsOperator(w[1]) || !ParseLong(w[2], wanted)))
        return Fail("usage: effects [OP N] | effects order ID...");
    if (!OpenEngineBlock(0)) return Fail("no engine block");
    uint32_t* list =
        CommsOpenRecordList(engine_, CommsFindRecord(engine_, kEngineEffectListRecord));
    if (!list) return Fail("no effect list in the engine's block");
    uint32_t count = 0;
    const int status = CommsRecordListCount(list, &count);
    std::printf("hostsim: effect list: %u item(s) (status %d)\n", count, status);
    for (uint32_t i = 0; i < count; ++i) {
        // An item is kEffectItemContainer {id, length, instance, children..., terminator}; each
        // child {id, length, payload..., tag}. Every length is checked against the item's own.
        const uint32_t* item = CommsRecordListItem(list, i);
        // Items that are missing, shorter than 4 words, or longer than kMaxItemWords are skipped.
        if (!item || item[1] < 4 || item[1] > kMaxItemWords) continue;
        const uint32_t length = item[1];
        uint32_t effectId = 0;
        std::u16string name;
        // Children start at word 3, after id, length and instance; the last word is left for the
        // terminator. Example: with length 10, a child at 3 of 4 words ends at 7, and the next one
        // at 7 would reach past 9, so the walk stops.
        for (uint32_t at = 3; at + 3 <= length - 1;) {
            const uint32_t id = item[at], words = item[at + 1];
            // A child needs at least id, length and tag, and it must end before the terminator.
            if (words < 3 || at + words > length - 1) break;
            // The id is the first payload word, so the child needs at least one.
            if (id == kEffectItemIdRecord && words >= 4) effectId = item[at + 2];
            if (id == kEffectItemNameRecord) {
                const auto* text = reinterpret_cast<const char16_t*>(&item[at + 2]);
                // words-3 payload words hold two UTF-16 units each; the name stops at the first
                // NUL.
                for (size_t k = 0; k < (words - 3) * 2 && text[k]; ++k) name.push_back(text[k]);
            }
            at += words;
        }
        std::printf("hostsim: effect %u: 0x%x %s\n", i, effectId, WStringToUtf8(name).c_str());
        // The wanted ids are matched in turn, and other ids may come between. Example: order 5 7
        // passes on a list 5 9 7 but fails on 7 5.
        if (!order.empty() && effectId == order.front()) order.erase(order.begin());
    }
    CommsCloseRecordList(list);
    if (byOrder && !order.empty())
        return Fail("effect 0x" + ToHex(order.front()) + " is not listed in the order given");
    if (w.size() == 3 && !Compare(count, w[1], static_cast<double>(wanted)))
        return Fail(std::to_string(count) + " effects, wanted " + w[1] + " " + w[2]);
    return true;
}

bool HostScript::CmdPreview(const Words& w) {
    long instance = 0;
    if (w.size() < 2 || !ParseLong(w[1], instance))
        return Fail(
            "usage: preview INSTANCE [FILE.ppm] | expect-pixel X Y R G B [TOLERANCE [MS]] | "
            "expect-frames OP N [MS]");
    // Example: instance 3 gives kPreviewContainer followed by "/3".
    const std::string previewPath = std::to_string(kPreviewContainer) + "/" + w[1];
    uint32_t* container = EngineContainer(previewPath);
    if (!container) return Fail("no preview container " + previewPath);
    uint32_t* record = CommsFindChild(engine_, container, kPreviewFrameRecord);
    if (w.size() >= 3 && w[2] == "expect-frames") {
        // The frame's counter (its first word): how many pictures the engine has published.
        long ms = 0;
        double wanted = 0;
        if (w.size() < 5 || w.size() > 6 || !IsOperator(w[3]) || !ParseDouble(w[4], wanted) ||
            (w.size() == 6 && !ParseLong(w[5], ms)))
            return Fail("usage: preview INSTANCE expect-frames OP N [MS]");
        uint32_t* data = CommsRecordData(engine_, record);
        if (!data) return Fail("no image frame in " + previewPath);
        uint32_t counter = 0;
        const bool ok = WaitUntil(static_cast<int>(ms), [&] {
            // The counter is read as an atomic with acquire ordering on every poll.
            counter = __atomic_load_n(data, __ATOMIC_ACQUIRE);
            return Compare(counter, w[3], wanted);
        });
        std::printf("hostsim: preview %ld: %u frame(s)\n", instance, counter);
        return ok ? true
                  : Fail("preview " + w[1] + " counted " + std::to_string(counter) + " frame(s)");
    }
    // The image frame opened here is closed on each path below.
    uint32_t* frame = CommsOpenImageFrame(engine_, record);
    if (!frame) return Fail("no image frame in " + previewPath);
    if (w.size() >= 3 && w[2] == "expect-pixel") {
        // X, Y in the preview picture, row 0 at its top.
        long v[6] = {0, 0, 0, 0, 0, 24};
        long ms = kDefaultWaitMs;
        bool usage = w.size() < 8 || w.size() > 10;
        // The words after expect-pixel fill X, Y, R, G, B and the tolerance; MS is the tenth word.
        for (size_t i = 3; !usage && i < w.size() && i < 9; ++i) usage = !ParseLong(w[i], v[i - 3]);
        if (!usage && w.size() == 10) usage = !ParseLong(w[9], ms);
        if (usage) {
            CommsCloseImageFrame(frame);
            return Fail("usage: preview INSTANCE expect-pixel X Y R G B [TOLERANCE [MS]]");
        }
        int rgb[3] = {-1, -1, -1};
        uint32_t width = 0, height = 0;
        const bool ok = WaitUntil(static_cast<int>(ms), [&] {
            const uint8_t* pixels = nullptr;
            uint32_t bytes = 0;
            // The counter may not have moved since the last look: the picture is still there.
            const int status = CommsReadImageFrame(frame, &pixels, &width, &height, &bytes);
            // Statuses 0 and 3 give a picture; a point outside it never matches.
            if ((status != 0 && status != 3) || !pixels || bytes < 3 || v[0] < 0 || v[1] < 0 ||
                v[0] >= static_cast<long>(width) || v[1] >= static_cast<long>(height))
                return false;
            const uint8_t* p =
                pixels +
                (static_cast<uint64_t>(v[1]) * width + static_cast<uint64_t>(v[0])) * bytes;
            for (int c = 0; c < 3; ++c) rgb[c] = p[c];
            for (int c = 0; c < 3; ++c)
                if (std::abs(rgb[c] - v[2 + c]) > v[5]) return false;
            return true;
        });
        CommsCloseImageFrame(frame);
        std::printf("hostsim: preview %ld (%u x %u) pixel %ld,%ld is %d %d %d\n", instance, width,
                    height, v[0], v[1], rgb[0], rgb[1], rgb[2]);
        return ok ? true
                  : Fail("preview " + w[1] + " pixel " + w[3] + "," + w[4] + " is not " + w[5] +
                         " " + w[6] + " " + w[7]);
    }
    if (w.size() > 3) {
        CommsCloseImageFrame(frame);
        return Fail("usage: preview INSTANCE [FILE.ppm]");
    }
    const uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0, bytes = 0;
    const int status = CommsReadImageFrame(frame, &pixels, &width, &height, &bytes);
    std::printf("hostsim: preview %ld: %u x %u, %u byte(s) a pixel (status %d)\n", instance, width,
                height, bytes, status);
    bool ok = true;
    // Without FILE only the size is printed. With FILE a picture is written only for status 0, and
    // only the first three bytes of each pixel go into it.
    if (w.size() == 3 && status == 0 && pixels && width && height && bytes >= 3) {
        FILE* file = std::fopen(w[2].c_str(), "wb");
        ok = file != nullptr;
        if (file) {
            // A binary PPM (P6) header: width, height and a maximum value of 255.
            std::fprintf(file, "P6\n%u %u\n255\n", width, height);
            for (uint64_t p = 0; p < static_cast<uint64_t>(width) * height; ++p)
                std::fwrite(pixels + p * bytes, 1, 3, file);
            std::fclose(file);
        }
    }
    CommsCloseImageFrame(frame);
    return ok ? true : Fail("could not write " + w[2]);
}

// ---- a host value moving over time (a deck playing: its song position) ----

bool HostScript::CmdRamp(const Words& w) {
    long id = 0, ms = 0;
    double from = 0, to = 0;
    if (w.size() != 6 || !ParseLong(w[2], id) || !ParseDouble(w[3], from) ||
        !ParseDouble(w[4], to) || !ParseLong(w[5], ms) || ms < 0)
        return Fail("usage: ramp UNIT RECORD FROM TO MS");
    uint32_t* container = HostContainer(w[1]);
    uint32_t* record =
        container ? CommsFindChild(host_, container, static_cast<uint32_t>(id)) : nullptr;
    if (!record) return Fail("unit " + w[1] + " has no record " + w[2]);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed =
            static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
        // The share of MS elapsed, capped at 1; with MS 0 only the end value is written, once.
        // Example: 0 to 10 over 1000 ms writes 2.5 at 250 ms.
        const double share = ms > 0 ? std::min(1.0, elapsed / static_cast<double>(ms)) : 1.0;
        if (CommsSetDouble(host_, record, from + (to - from) * share) != 0)
            return Fail("could not write " + w[1] + " record " + w[2]);
        if (share >= 1.0) return true;
        // Writes about every kRampStepMs until the share reaches 1, so the last value written is
        // exactly TO.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRampStepMs));
    }
}
