// hostlink-peer: a command-line peer of any channel kind, through the library's handle
// functions.
//
//   hostlink-peer create <kind> [layout...] [--finish] [command...] [--serve]
//   hostlink-peer open <kind> [command...] [--serve]
//
// Layout (create, before --finish):
//   kind 4: --preview <instance> <width> <height>, --output-unit <instance>, --movie-unit
//   <instance> kind 3: --output (the output unit, instance 0),
//           --unit <type> <parent instance|-> <child id> (256 movie, 768 effect, 1024 fader)
// --finish closes the layout of kinds 3 and 4 and publishes (the other kinds publish at once).
//
// Commands, one result line each:
//   dump                         the tree and the control area
//   get <path>                   "<type> <value>" or "status <code>"
//   set <path> <value>           "status <code>" (int, u32, double or text by the record's type)
//   send <path> <a> <b> <c> [text]   "status <code>"
//   listen <path>                opens the ring for reading now: later messages are seen
//   recv <path> [milliseconds]   "message <a> <b> <c> <length> "<text>"" or "status <code>"
//   steps <n> <milliseconds>     keeps polling until the handshake counter moved n times (or the
//                                time is up), then "status <code>" (CommsChannelStatusFull)
//   sleep <milliseconds>, quit
// A path is container segments "id:instance" then a record id, joined by '/', e.g. "1280:0/82";
// ids are decimal or 0x-hex. With --serve the peer prints "ready" and then reads commands one a
// line from standard input until "quit" or its end. The channel key of the kind comes from the
// setting "ChannelKey<kind>" (64 hex digits) when there is one, else the built-in key; it is
// never printed. The block of a created channel lives
// until the peer exits; its name is removed then, also when SIGINT, SIGTERM or SIGHUP end it.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BlockDump.h"
#include "hostlink/ChannelKindTable.h"
#include "hostlink/Comms.h"
#include "hostlink/HostLinkFormat.h"
#include "platform/RegistrySettings.h"

using namespace hostlink;

namespace {

constexpr int kMaxTextBytes = 4096;
constexpr int kWaitStepMs = 20;

// Set by SIGINT, SIGTERM and SIGHUP: every wait ends and the peer closes its channels.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

void InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool ParseU32(const std::string& s, uint32_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end || v > UINT32_MAX || s[0] == '-') return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool ParseInt(const std::string& s, int32_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (s.empty() || errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

class Peer {
public:
    Peer(int handle, bool creating) : handle_(handle), creating_(creating) {}
    ~Peer() {
        for (auto& [record, ring] : rings_) CommsCloseRing(ring);
        if (creating_)
            CommsReleaseCreatedChannel(handle_);
        else
            CommsReleaseOpenedChannel(handle_);
    }

    // Runs one command; false ends the peer.
    bool Run(const std::vector<std::string>& w) {
        if (w.empty()) return true;
        const std::string& op = w[0];
        if (op == "quit") return false;
        if (op == "dump") {
            BlockDump(CommsFindRoot(handle_), CommsTreeLength(handle_), stdout).Print();
        } else if (op == "get" && w.size() == 2) {
            Get(w[1]);
        } else if (op == "set" && w.size() >= 3) {
            Set(w[1], Rest(w, 2));
        } else if (op == "send" && w.size() >= 5) {
            Send(w);
        } else if (op == "listen" && w.size() == 2) {
            std::printf(Ring(w[1]) ? "ok\n" : "status -1\n");
        } else if (op == "recv" && (w.size() == 2 || w.size() == 3)) {
            uint32_t ms = 0;
            if (w.size() == 3 && !ParseU32(w[2], ms)) return Bad(op);
            Receive(w[1], ms);
        } else if (op == "steps" && w.size() == 3) {
            uint32_t n = 0, ms = 0;
            if (!ParseU32(w[1], n) || !ParseU32(w[2], ms)) return Bad(op);
            Steps(n, ms);
        } else if (op == "sleep" && w.size() == 2) {
            uint32_t ms = 0;
            if (!ParseU32(w[1], ms)) return Bad(op);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!g_stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::printf("ok\n");
        } else {
            return Bad(op);
        }
        std::fflush(stdout);
        return true;
    }

private:
    static bool Bad(const std::string& op) {
        std::printf("error: bad command \"%s\"\n", op.c_str());
        std::fflush(stdout);
        return true;
    }

    static std::string Rest(const std::vector<std::string>& w, size_t from) {
        std::string s;
        for (size_t i = from; i < w.size(); ++i) s += (i > from ? " " : "") + w[i];
        return s;
    }

    uint32_t* Find(const std::string& path) {
        uint32_t* container = nullptr;
        size_t start = 0;
        while (true) {
            const size_t slash = path.find('/', start);
            const std::string seg =
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (slash == std::string::npos) {
                uint32_t id = 0;
                if (!ParseU32(seg, id)) return nullptr;
                return container ? CommsFindChild(handle_, container, id)
                                 : CommsFindRecord(handle_, id);
            }
            const size_t colon = seg.find(':');
            uint32_t id = 0, instance = 0;
            if (colon == std::string::npos || !ParseU32(seg.substr(0, colon), id) ||
                !ParseU32(seg.substr(colon + 1), instance))
                return nullptr;
            container = container ? CommsFindContainerIn(handle_, container, id, instance)
                                  : CommsFindContainer(handle_, id, instance);
            if (!container) return nullptr;
            start = slash + 1;
        }
    }

    // The record's type tag, 0 when it is no leaf inside the checked tree.
    uint32_t TypeOf(const uint32_t* record, uint32_t& length) {
        const uint32_t* root = CommsFindRoot(handle_);
        const uint64_t words = CommsTreeLength(handle_);
        if (!record || !root || record < root || static_cast<uint64_t>(record - root) + 2 > words)
            return 0;
        length = __atomic_load_n(record + 1, __ATOMIC_RELAXED);
        if (length < kLeafOverhead || static_cast<uint64_t>(record - root) + length > words)
            return 0;
        return __atomic_load_n(record + length - 1, __ATOMIC_RELAXED);
    }

    void Get(const std::string& path) {
        uint32_t* r = Find(path);
        uint32_t length = 0;
        const uint32_t type = TypeOf(r, length);
        if (!type) {
            std::printf("status -1\n");
            return;
        }
        // Through the typed reads, so their status codes show.
        int status = 0;
        switch (type) {
            case kTypeInt:
            case kTypeIntOrBool: {
                int32_t v = 0;
                status = CommsGetInt(handle_, r, &v);
                if (status == 0) std::printf("int %d\n", v);
                break;
            }
            case kTypeU32: {
                uint32_t v = 0;
                status = CommsGetU32(handle_, r, &v);
                if (status == 0) std::printf("u32 %u\n", v);
                break;
            }
            case kTypeDouble: {
                double v = 0;
                status = CommsGetDouble(handle_, r, &v);
                if (status == 0) std::printf("double %.17g\n", v);
                break;
            }
            default:
                BlockDump::PrintValue(r, length, stdout);
                std::printf("\n");
                return;
        }
        if (status != 0) std::printf("status %d\n", status);
    }

    void Set(const std::string& path, const std::string& value) {
        uint32_t* r = Find(path);
        uint32_t length = 0;
        int status = -1;
        switch (TypeOf(r, length)) {
            case kTypeInt:
            case kTypeIntOrBool: {
                int32_t v;
                if (ParseInt(value, v)) status = CommsSetInt(handle_, r, v);
                break;
            }
            case kTypeU32: {
                uint32_t v;
                if (ParseU32(value, v)) status = CommsSetU32(handle_, r, v);
                break;
            }
            case kTypeDouble: {
                char* end = nullptr;
                const double v = std::strtod(value.c_str(), &end);
                if (!value.empty() && !*end) status = CommsSetDouble(handle_, r, v);
                break;
            }
            case 0:
                break;
            default: {
                // Text and raw words: the bytes, zero-filled to the payload's end.
                std::vector<char> bytes(uint64_t{length - kLeafOverhead} * 4, 0);
                if (value.size() <= bytes.size()) {
                    std::memcpy(bytes.data(), value.data(), value.size());
                    status = CommsSetBytes(handle_, r, bytes.data(),
                                           static_cast<uint32_t>(bytes.size()));
                } else {
                    status = kStatusTooLarge;
                }
                break;
            }
        }
        std::printf("status %d\n", status);
    }

    uint32_t* Ring(const std::string& path) {
        uint32_t* record = Find(path);
        if (!record) return nullptr;
        auto it = rings_.find(record);
        if (it != rings_.end()) return it->second;
        uint32_t* ring = CommsOpenRing(handle_, record);
        if (ring) rings_[record] = ring;
        return ring;
    }

    void Send(const std::vector<std::string>& w) {
        uint32_t a, b, c;
        if (!ParseU32(w[2], a) || !ParseU32(w[3], b) || !ParseU32(w[4], c)) {
            Bad("send");
            return;
        }
        uint32_t* ring = Ring(w[1]);
        if (!ring) {
            std::printf("status -1\n");
            return;
        }
        const std::string text = Rest(w, 5);
        std::printf("status %d\n",
                    CommsWriteMessage(ring, a, b, c, static_cast<uint32_t>(text.size()),
                                      text.empty() ? nullptr : text.data()));
    }

    void Receive(const std::string& path, uint32_t ms) {
        uint32_t* ring = Ring(path);
        if (!ring) {
            std::printf("status -1\n");
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            uint32_t a = 0, b = 0, c = 0;
            char text[kMaxTextBytes + 1] = {};
            uint32_t length = kMaxTextBytes;
            void* place = text;
            const int status = CommsReadMessage(ring, &a, &b, &c, &length, &place, false);
            if (status == 0 || status == 3) {
                std::printf("message %u %u %u %u \"", a, b, c, length);
                for (uint32_t i = 0; i < length; ++i) {
                    const unsigned char ch = static_cast<unsigned char>(text[i]);
                    if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\')
                        std::putchar(ch);
                    else
                        std::printf("\\x%02X", ch);
                }
                std::printf("\"\n");
                return;
            }
            if (status == 4) rings_.erase(Find(path));  // the handle died with its channel
            if (status != 1 || g_stop || std::chrono::steady_clock::now() >= deadline) {
                std::printf("status %d\n", status);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The handshake counter in the control area behind the tree; 0 without one.
    uint32_t HandshakeCounter() const {
        const uint32_t* root = CommsFindRoot(handle_);
        const uint32_t words = CommsTreeLength(handle_);
        return root && words
                   ? __atomic_load_n(root + words + kCtlHandshakeCounter, __ATOMIC_ACQUIRE)
                   : 0;
    }

    void Steps(uint32_t n, uint32_t ms) {
        const uint32_t start = HandshakeCounter();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!g_stop && HandshakeCounter() - start < n &&
               std::chrono::steady_clock::now() < deadline) {
            CommsPollAllChannels();
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
        }
        CommsPollAllChannels();
        std::printf("status %d\n", CommsChannelStatusFull(handle_));
    }

    int handle_;
    bool creating_;
    std::map<uint32_t*, uint32_t*> rings_;
};

int Usage() {
    std::fprintf(
        stderr,
        "usage: hostlink-peer create <kind> [layout...] [--finish] [command...] [--serve]\n"
        "       hostlink-peer open <kind> [command...] [--serve]\n");
    return 2;
}

// Reads one line from standard input; false at its end or when a stop signal came.
bool ReadLine(std::string& pending, std::string& line) {
    while (!g_stop) {
        const size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, kWaitStepMs) <= 0) continue;  // a timeout, or a signal: look at g_stop
        char chunk[1024];
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            line = pending;
            pending.clear();
            return !line.empty();
        }
        pending.append(chunk, static_cast<size_t>(n));
    }
    return false;
}

// The kind's channel key from the settings; a value that is not a key is reported by name only.
void UseKeySetting(int kind) {
    const std::string name = ChannelKindTable::KeySettingName(kind);
    std::string text;
    if (!RegistrySettings::GetString(std::u16string(name.begin(), name.end()), text)) return;
    ChannelKey key{};
    if (!ChannelKindTable::ParseKey(text, key) ||
        !CommsSetChannelKey(kind, key.data(), key.size())) {
        std::printf("error: setting %s is not 64 hex digits; the built-in key stays\n",
                    name.c_str());
        std::fflush(stdout);
    }
    key.fill(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    InstallStopSignals();
    const std::string mode = argv[1];
    int32_t kind = -1;
    if ((mode != "create" && mode != "open") || !ParseInt(argv[2], kind)) return Usage();
    const bool creating = mode == "create";
    UseKeySetting(kind);
    const int handle = creating ? CommsCreateChannel(kind) : CommsOpenChannel(kind);
    if (!handle) {
        std::printf("error: cannot %s kind %d\n", mode.c_str(), kind);
        return 1;
    }

    std::vector<std::string> args(argv + 3, argv + argc);
    size_t i = 0;
    std::map<uint32_t, RecordNode*> units;  // kind 3: instance -> unit node
    auto need = [&](size_t n) { return i + n < args.size(); };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool ok = true;
        uint32_t x = 0, y = 0, z = 0;
        if (a == "--preview" && need(3)) {
            ok = ParseU32(args[i + 1], x) && ParseU32(args[i + 2], y) && ParseU32(args[i + 3], z) &&
                 CommsAddPreviewContainer(handle, x, y, z);
            i += 3;
        } else if (a == "--output-unit" && need(1)) {
            ok = ParseU32(args[++i], x) && CommsAddOutputUnitContainer(handle, x);
        } else if (a == "--movie-unit" && need(1)) {
            ok = ParseU32(args[++i], x) && CommsAddMovieUnitContainer(handle, x);
        } else if (a == "--output") {
            RecordNode* node = CommsAddHostOutputUnit(handle);
            ok = node != nullptr;
            if (ok) units[0] = node;
        } else if (a == "--unit" && need(3)) {
            RecordNode* parent = nullptr;
            if (args[i + 2] != "-") {
                ok = ParseU32(args[i + 2], y) && units.count(y);
                if (ok) parent = units[y];
            }
            if (ok && ParseU32(args[i + 1], x) && ParseU32(args[i + 3], z)) {
                RecordNode* node = CommsAddHostUnit(handle, x, parent, z);
                ok = node != nullptr;
                if (ok) units[CommsHostUnitNumber(handle, node)] = node;
            } else {
                ok = false;
            }
            i += 3;
        } else if (a == "--finish") {
            ok = CommsFinishLayout(handle);
            units.clear();  // the unit nodes end with the layout
        } else {
            break;  // commands from here on
        }
        if (!ok) {
            std::printf("error: %s refused\n", a.c_str());
            std::fflush(stdout);
        }
    }

    bool serve = false;
    {
        Peer peer(handle, creating);
        std::vector<std::string> command;
        bool running = true;
        auto flush = [&] {
            if (!command.empty() && running) running = peer.Run(command);
            command.clear();
        };
        for (; i < args.size() && running; ++i) {
            if (args[i] == "--serve") {
                serve = true;
                continue;
            }
            // A word naming a command starts the next one.
            static const char* const kCommands[] = {"dump", "get",   "set",   "send", "listen",
                                                    "recv", "steps", "sleep", "quit"};
            bool starts = false;
            for (const char* c : kCommands) starts = starts || args[i] == c;
            if (starts) flush();
            command.push_back(args[i]);
        }
        flush();
        if (serve && running) {
            std::printf("ready\n");
            std::fflush(stdout);
            std::string pending, line;
            while (running && ReadLine(pending, line)) running = peer.Run(Split(line));
        }
    }
    CommsDestroyAll();  // closes this peer's channels: a created block's name goes with them
    return 0;
}
