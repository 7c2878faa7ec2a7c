/*
 * Links each mixer unit to the host. AttachToHost opens the host channel, finds this instance's
 * container, registers an optional preview and opens the request ring. CreateOwnBlock creates the
 * engine's channel, in which OpenReplyContainer opens a reply ring. Each frame, Update drains
 * requests into HandleRequest before updating the input, while the size, aspect, source and data
 * calls pass down the input_ chain. Host reads fail or fall back while nothing is attached, and a
 * process-wide atomic flag stops request reads once the host is seen gone.
 */
#include "engine/BaseUnit.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/FramePublisher.h"
#include "engine/UnitGraph.h"
#include "hostlink/Comms.h"

namespace {
constexpr int kReplyLockTag = 5103;
// CommsReadMessage answers.
constexpr int kReadDone = 0;
// Any status other than kReadDone ends the frame's reading; only this one also calls Resync.
constexpr int kReadOverrun = 2;
}  // namespace

BaseUnit::BaseUnit(int hostKind, int instance)
    : hostKind_(hostKind), instance_(instance), replyLock_(kReplyLockTag) {}

// Each handle is released only if it was obtained.
BaseUnit::~BaseUnit() {
    if (hostChannel_ != 0) CommsReleaseOpenedChannel(hostChannel_);
    if (requestRing_) CommsCloseRing(requestRing_);
    if (replyRing_) CommsCloseRing(replyRing_);
    if (ownChannel_ != 0) CommsReleaseCreatedChannel(ownChannel_);
}

// Recurses first, so every unit below releases its own input before this one deletes its direct
// input.
void BaseUnit::ReleaseInputs() {
    if (!input_) return;
    input_->ReleaseInputs();
    delete input_;
    input_ = nullptr;
}

// Inputs are prepared before this unit resyncs.
void BaseUnit::Prepare() {
    if (input_) input_->Prepare();
    Resync();
}

// Requests are handled before the input updates, so this unit's new state is in place before the
// chain below runs for the frame.
void BaseUnit::Update(double t) {
    ProcessRequests();
    if (input_) input_->Update(t);
}

int BaseUnit::GetId() const { return instance_; }

void BaseUnit::SetInput(BaseUnit* input) { input_ = input; }

int BaseUnit::GetInputId() { return ReadHostInt(static_cast<uint32_t>(inputRecordId_), 0); }

BaseUnit* BaseUnit::GetInput() { return input_; }

// Walks down input_ to the unit that has no input; such a unit is its own source.
BaseUnit* BaseUnit::GetSourceUnit() { return input_ ? input_->GetSourceUnit() : this; }

QFXEffect* BaseUnit::GetOutputEffect() { return nullptr; }

void BaseUnit::SetSecondSource(QFXEffect* effect) {
    if (input_) input_->SetSecondSource(effect);
}

DeckDataStore* BaseUnit::GetDataStore() { return input_ ? input_->GetDataStore() : nullptr; }

void BaseUnit::SetOutputSize(int width, int height) {
    if (input_) input_->SetOutputSize(width, height);
}

void BaseUnit::SetOutputAspect(double aspect) {
    if (input_) input_->SetOutputAspect(aspect);
}

// Returns null until CreateOwnBlock has made the own channel. Only the ring assignment runs under
// replyLock_, so the ring cannot change while PostReply writes to it.
uint32_t* BaseUnit::OpenReplyContainer(uint32_t id) {
    if (ownChannel_ == 0) return nullptr;
    uint32_t* reply = CommsFindContainer(ownChannel_, id, static_cast<uint32_t>(instance_));
    if (!reply) return nullptr;
    MutexLock lock(replyLock_);
    replyRing_ = CommsOpenRing(ownChannel_, CommsFindChild(ownChannel_, reply, kRingRecord));
    return reply;
}

// The own channel is created once and kept on later calls. Each input's block is created too, but
// only this unit's result is returned.
bool BaseUnit::CreateOwnBlock() {
    if (ownChannel_ == 0) ownChannel_ = CommsCreateChannel(kOwnKind);
    if (input_) input_->CreateOwnBlock();
    return ownChannel_ != 0;
}

// Once both the channel and the container are present, later calls return true at once.
// containerId_ must already be 0 or more; a missing container leaves the channel open for another
// try.
bool BaseUnit::AttachToHost() {
    if (hostChannel_ != 0 && container_) return true;
    if (hostChannel_ == 0) hostChannel_ = CommsOpenChannel(hostKind_);
    if (hostChannel_ == 0 || containerId_ < 0) return false;
    container_ = CommsFindContainer(hostChannel_, static_cast<uint32_t>(containerId_),
                                    static_cast<uint32_t>(instance_));
    if (!container_) return false;
    // A positive preview-edge record registers a square preview of that edge with the existing
    // graph; without a graph there is no preview.
    const int edge = ReadHostInt(kPreviewEdgeRecord, 0);
    if (edge > 0) {
        if (UnitGraph* graph = UnitGraph::Existing())
            preview_.reset(graph->AddPreview(instance_, edge, edge));
    }
    uint32_t* ring = CommsFindChild(hostChannel_, container_, kRingRecord);
    requestRing_ = CommsOpenRing(hostChannel_, ring);
    if (!requestRing_) requestRing_ = CommsOpenRing(hostChannel_, ring);
    return true;
}

bool BaseUnit::HandleRequest(uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return false; }

void BaseUnit::Resync() {}

namespace {
// Set once, by the render thread, when the host's block is seen without its creator.
std::atomic<bool> hostGone{false};
}  // namespace

bool BaseUnit::HostGone() { return hostGone.load(); }

void BaseUnit::MarkHostGone() { hostGone.store(true); }

void BaseUnit::ForgetHostGoneForTest() { hostGone.store(false); }

void BaseUnit::WatchHost(double t) {
    if (hostGone.load() || !IsAttached()) return;
    if (lastHostCheck_ >= 0.0 && t >= lastHostCheck_ && t - lastHostCheck_ < kHostCheckSeconds)
        return;
    lastHostCheck_ = t;
    // A status of 0 counts as the host still alive.
    if (CommsChannelStatus(hostChannel_) == 0) return;
    hostGone.store(true);
    std::printf(
        "The host has gone: the engine keeps showing what it has and reads nothing more from "
        "the host\n");
}

void BaseUnit::ProcessRequests() {
    if (!requestRing_ || hostGone.load()) return;
    for (;;) {
        // Copy mode into no buffer: a request is {a, b, c} without a body; a message that
        // carries one answers 3 and ends this frame's requests.
        uint32_t a = 0, b = 0, c = 0, length = 0;
        void* buffer = nullptr;
        const int status = CommsReadMessage(requestRing_, &a, &b, &c, &length, &buffer, false);
        if (status == kReadDone) {
            HandleRequest(a, b, c, 0, nullptr);
            continue;
        }
        if (status == kReadOverrun) Resync();
        return;
    }
}

void BaseUnit::PublishPreview(double t) {
    if (preview_) preview_->Publish(GetOutputEffect(), t);
}

// Any non-zero answer from CommsGetInt yields the fallback.
int BaseUnit::ReadHostInt(uint32_t id, int fallback) const {
    if (hostChannel_ == 0 || !container_) return fallback;
    int32_t value = 0;
    if (CommsGetInt(hostChannel_, CommsFindChild(hostChannel_, container_, id), &value) != 0)
        return fallback;
    return value;
}

bool BaseUnit::ReadHostDouble(uint32_t id, double& value) const {
    if (hostChannel_ == 0 || !container_) return false;
    double read = 0.0;
    if (CommsGetDouble(hostChannel_, CommsFindChild(hostChannel_, container_, id), &read) != 0 ||
        !std::isfinite(read))
        return false;
    value = read;
    return true;
}

// The payload is returned only after a double has been read from the record, so later reads need
// no lookup.
const uint32_t* BaseUnit::HostDoublePayload(uint32_t id) const {
    if (hostChannel_ == 0 || !container_) return nullptr;
    const uint32_t* record = CommsFindChild(hostChannel_, container_, id);
    double probe = 0.0;
    if (!record || CommsGetDouble(hostChannel_, record, &probe) != 0) return nullptr;
    return CommsRecordData(hostChannel_, record);
}

// A payload holding infinity or NaN returns false, and the caller keeps its last value.
bool BaseUnit::ReadPayloadDouble(const uint32_t* payload, double& value) {
    if (!payload) return false;
    double read = 0.0;
    std::memcpy(&read, payload, sizeof read);
    if (!std::isfinite(read)) return false;
    value = read;
    return true;
}

// Without a reply ring the code is dropped.
void BaseUnit::PostReply(uint32_t code) {
    MutexLock lock(replyLock_);
    if (replyRing_) CommsWriteMessage(replyRing_, code, 0, 0, 0, nullptr);
}

// Nothing is written without both the own channel and a record.
void BaseUnit::WriteReplyInt(uint32_t* record, int value) {
    MutexLock lock(replyLock_);
    if (ownChannel_ != 0 && record) CommsSetInt(ownChannel_, record, value);
}

void BaseUnit::WriteReplyDouble(uint32_t* record, double value) {
    MutexLock lock(replyLock_);
    if (ownChannel_ != 0 && record) CommsSetDouble(ownChannel_, record, value);
}
