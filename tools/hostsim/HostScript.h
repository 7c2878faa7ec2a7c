#pragma once
// The simulated host's script: one command a line, words separated by blanks, "#" starts a
// comment, $NAME and ${NAME} take the environment's value. The commands (README of hostsim in
// main.cpp's usage text) lay out the host's block (kind 3), write values and requests, start
// and stop the engine, and check the engine's block (kind 4), its output and its window.
// Threads: hostsim's main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineProcess.h"
#include "XWindowTools.h"

struct RecordNode;

class HostScript {
public:
    explicit HostScript(std::string enginePath);
    ~HostScript();

    // Runs one line; false (with a printed "hostsim: FAIL" line) when it failed.
    bool RunLine(const std::string& line, int lineNumber);
    // Stops the engine when it runs and releases both blocks.
    void Finish();

private:
    struct Unit {
        uint32_t containerId = 0;
        uint32_t instance = 0;
        RecordNode* node = nullptr;  // until the layout is finished
    };
    using Words = std::vector<std::string>;

    bool Fail(const std::string& why);
    bool Run(const Words& w);
    bool CmdOutput(const Words& w);
    bool CmdUnit(const Words& w);
    bool CmdFinish();
    bool CmdSet(const Words& w);
    bool CmdRequest(const Words& w);
    bool CmdEngine(const Words& w);
    bool CmdSecondEngine(const Words& w);
    bool CmdShrink(const Words& w);
    bool CmdScreenSaver(const Words& w);
    bool CmdForeignEngineBlock();
    bool CmdExpectValue(const Words& w, bool isDouble);
    bool CmdExpectOrder(const Words& w);
    bool CmdExpectAbsent(const Words& w);
    bool CmdExpectMessage(const Words& w);
    bool CmdCountMessages(const Words& w);
    bool CmdWindow(const Words& w);
    bool CmdRamp(const Words& w);
    bool CmdDump();
    bool CmdEffects(const Words& w);
    bool CmdPreview(const Words& w);

    uint32_t* HostContainer(const std::string& name);
    uint32_t* EngineContainer(const std::string& idSlashInstance);
    uint32_t* EngineRing(uint32_t* container);
    // Reads every waiting message of the ring into `out` (codes); false on a dead ring.
    bool Drain(uint32_t* ring, std::vector<uint32_t>& out);
    bool OpenEngineBlock(int timeoutMs);
    unsigned long EngineWindow();

    const std::string enginePath_;
    int host_ = 0;    // kind-3 channel, creating side
    int engine_ = 0;  // kind-4 channel, opening side
    bool finished_ = false;
    std::map<std::string, Unit> units_;
    std::map<uint32_t*, uint32_t*> rings_;  // engine container -> its reply ring
    std::unique_ptr<EngineProcess> process_;
    std::unique_ptr<EngineProcess> second_;  // a second engine beside the first
    std::string foreignBlock_;  // an engine block name made for another user, removed at the end
    long firstRssKb_ = -1;      // the engine's first "engine rss" reading, KiB
    XWindowTools x_;
    std::string title_ = "Turnvane Video";
};
