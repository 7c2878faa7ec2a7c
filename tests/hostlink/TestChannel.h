/*
 * Sets up a CInterprocessComms channel from an Options value, so each test picks the block's name,
 * size, root id, flags, container ids and the records under the root. Create and Open map the
 * named block with a key filled in the constructor. Open and OpenPlain also require word 0 to
 * equal the root id. With layoutOpen set, BuildLayout leaves the root open and Finish must close
 * and publish it.
 */
#pragma once
// A channel kind for tests: name, size, root id, flags, container ids and layout chosen by the
// test. Shared by the tests, the two-process helper and the fuzzer.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "hostlink/CInterprocessComms.h"

class TestChannel : public CInterprocessComms {
public:
    // The defaults give a 4096-byte block named hostlink_test with the video root id and peer
    // checking on, so a test overrides only what it needs.
    struct Options {
        std::string name = "hostlink_test";
        uint32_t size = 4096;
        uint32_t rootId = hostlink::kRootIdVideo;
        bool authorisation = false;
        bool shuffle = false;
        bool checkPeer = true;
        bool layoutOpen = false;  // BuildLayout leaves the root open; Finish closes and publishes
        std::set<uint32_t> containers;
        // If this returns false, BuildLayout fails before the root is closed.
        std::function<bool(TestChannel&)> layout;  // children of the root
        std::function<std::unique_ptr<PeerHandshake>(PeerHandshake::Role)> handshake;
    };

    // Every instance fills the key the same way, so a TestChannel can open a block that another
    // TestChannel made, in this process or in the peer.
    explicit TestChannel(Options options) : options_(std::move(options)) {
        SetKind(7);
        SetAuthorisationRequired(options_.authorisation);
        SetShuffle(options_.shuffle);
        SetCheckPeerConnected(options_.checkPeer);
        key_.fill(0x5A);
    }
    ~TestChannel() override { Close(); }

    bool Create() override { return CreateMapping(options_.name, options_.size, key_); }
    bool Open() override {
        if (!OpenMapping(options_.name, options_.size, key_)) return false;
        return CheckRoot();
    }
    // Without layoutOpen the root is closed here. With it, BuildLayout reports success with the
    // root still open, and Finish must follow.
    bool BuildLayout() override {
        BeginLayout(options_.rootId);
        if (options_.layout && !options_.layout(*this)) return false;
        if (options_.layoutOpen) {
            SetLayoutOpen(true);
            return true;
        }
        return EndContainer();
    }
    bool IsContainerId(uint32_t id) const override {
        return id == options_.rootId || options_.containers.count(id) != 0;
    }

    // Plain memory instead of a named block.
    bool CreatePlain(const BlockView& view) { return CreateOnView(view, key_); }
    bool OpenPlain(const BlockView& view) { return OpenOnView(view, key_) && CheckRoot(); }

    // Returns false without touching the layout unless the root was left open, so a second call,
    // or a call without layoutOpen, fails.
    bool Finish() {
        if (!IsLayoutOpen() || !EndContainer()) return false;
        SetLayoutOpen(false);
        return Publish();
    }

    // Test access to the authorisation update.
    bool Update(bool connected, bool active) { return UpdateAuthorisation(connected, active); }

protected:
    std::unique_ptr<PeerHandshake> MakeHandshake(PeerHandshake::Role role) override {
        return options_.handshake ? options_.handshake(role) : nullptr;
    }

private:
    // Reads word 0 with an acquire load. A block laid out under another root is closed before Open
    // reports failure.
    bool CheckRoot() {
        if (View().LoadAcquire(0) != options_.rootId) {
            Close();
            return false;
        }
        return true;
    }

    Options options_;
    ChannelKey key_{};
};

// A handshake whose answer the test sets.
class FakeHandshake : public PeerHandshake {
public:
    // The shared bool lets a test change the answer after the channel has taken the handshake.
    explicit FakeHandshake(std::shared_ptr<bool> valid) : valid_(std::move(valid)) {}
    bool Step() override { return *valid_; }
    bool IsValid() override { return *valid_; }

private:
    std::shared_ptr<bool> valid_;
};

// Ids of the sample layout that the two-process tests share with their helper.
namespace sample {
constexpr uint32_t kVersion = 0x592117;
constexpr uint32_t kCounter = 1024;
constexpr uint32_t kDone = 1025;
constexpr uint32_t kList = 1280;
constexpr uint32_t kRing = 1281;
constexpr uint32_t kDeck = 1536;
constexpr uint32_t kDeckName = 1553;
constexpr uint32_t kDeckPosition = 1568;
constexpr int32_t kVersionValue = 768;
constexpr double kPositionValue = -12345.625;

// Lays out version, counter, done, a list sized 400 and a ring sized ringWords, then the deck
// container holding a name and a position. kDeck is listed in containers so that IsContainerId
// accepts it.
inline TestChannel::Options Layout(const std::string& name, uint32_t ringWords = 256) {
    TestChannel::Options o;
    o.name = name;
    o.size = 128000;
    o.containers = {kDeck};
    o.layout = [ringWords](TestChannel& c) {
        c.AddRecord(kVersion, 1, hostlink::kTypeInt);
        c.AddRecord(kCounter, 1, hostlink::kTypeInt);
        c.AddRecord(kDone, 1, hostlink::kTypeInt);
        c.AddRecord(kList, 400, hostlink::kTypeList);
        c.AddRecord(kRing, ringWords, hostlink::kTypeRing);
        c.BeginContainer(kDeck, 1);
        c.AddRecord(kDeckName, 16, hostlink::kTypeString);
        c.AddRecord(kDeckPosition, 2, hostlink::kTypeDouble);
        c.EndContainer();
        return true;
    };
    return o;
}
}  // namespace sample
