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
constexpr int kReadOverrun = 2;
}  // namespace

BaseUnit::BaseUnit(int hostKind, int instance)
    : m_hostKind(hostKind), m_instance(instance), m_replyLock(kReplyLockTag) {}

BaseUnit::~BaseUnit() {
    if (m_hostChannel != 0)
        CommsReleaseOpenedChannel(m_hostChannel);
    if (m_requestRing)
        CommsCloseRing(m_requestRing);
    if (m_replyRing)
        CommsCloseRing(m_replyRing);
    if (m_ownChannel != 0)
        CommsReleaseCreatedChannel(m_ownChannel);
}

void BaseUnit::ReleaseInputs() {
    if (!m_input)
        return;
    m_input->ReleaseInputs();
    delete m_input;
    m_input = nullptr;
}

void BaseUnit::Prepare() {
    if (m_input)
        m_input->Prepare();
    Resync();
}

void BaseUnit::Update(double t) {
    ProcessRequests();
    if (m_input)
        m_input->Update(t);
}

int BaseUnit::GetId() const { return m_instance; }

void BaseUnit::SetInput(BaseUnit* input) { m_input = input; }

int BaseUnit::GetInputId() { return ReadHostInt(static_cast<uint32_t>(m_inputRecordId), 0); }

BaseUnit* BaseUnit::GetInput() { return m_input; }

BaseUnit* BaseUnit::GetSourceUnit() { return m_input ? m_input->GetSourceUnit() : this; }

QFXEffect* BaseUnit::GetOutputEffect() { return nullptr; }

void BaseUnit::SetSecondSource(QFXEffect* effect) {
    if (m_input)
        m_input->SetSecondSource(effect);
}

DeckDataStore* BaseUnit::GetDataStore() { return m_input ? m_input->GetDataStore() : nullptr; }

void BaseUnit::SetOutputSize(int width, int height) {
    if (m_input)
        m_input->SetOutputSize(width, height);
}

void BaseUnit::SetOutputAspect(double aspect) {
    if (m_input)
        m_input->SetOutputAspect(aspect);
}

uint32_t* BaseUnit::OpenReplyContainer(uint32_t id) {
    if (m_ownChannel == 0)
        return nullptr;
    uint32_t* reply = CommsFindContainer(m_ownChannel, id, static_cast<uint32_t>(m_instance));
    if (!reply)
        return nullptr;
    MutexLock lock(m_replyLock);
    m_replyRing = CommsOpenRing(m_ownChannel, CommsFindChild(m_ownChannel, reply, kRingRecord));
    return reply;
}

bool BaseUnit::CreateOwnBlock() {
    if (m_ownChannel == 0)
        m_ownChannel = CommsCreateChannel(kOwnKind);
    if (m_input)
        m_input->CreateOwnBlock();
    return m_ownChannel != 0;
}

bool BaseUnit::AttachToHost() {
    if (m_hostChannel != 0 && m_container)
        return true;
    if (m_hostChannel == 0)
        m_hostChannel = CommsOpenChannel(m_hostKind);
    if (m_hostChannel == 0 || m_containerId < 0)
        return false;
    m_container = CommsFindContainer(m_hostChannel, static_cast<uint32_t>(m_containerId),
                                     static_cast<uint32_t>(m_instance));
    if (!m_container)
        return false;
    const int edge = ReadHostInt(kPreviewEdgeRecord, 0);
    if (edge > 0) {
        if (UnitGraph* graph = UnitGraph::Existing())
            m_preview.reset(graph->AddPreview(m_instance, edge, edge));
    }
    uint32_t* ring = CommsFindChild(m_hostChannel, m_container, kRingRecord);
    m_requestRing = CommsOpenRing(m_hostChannel, ring);
    if (!m_requestRing)
        m_requestRing = CommsOpenRing(m_hostChannel, ring);
    return true;
}

bool BaseUnit::HandleRequest(uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return false; }

void BaseUnit::Resync() {}

namespace {
// Set once, by the render thread, when the host's block is seen without its creator.
std::atomic<bool> hostGone{false};
}  // namespace

bool BaseUnit::HostGone() { return hostGone.load(); }

void BaseUnit::WatchHost(double t) {
    if (hostGone.load() || !IsAttached())
        return;
    if (m_lastHostCheck >= 0.0 && t >= m_lastHostCheck && t - m_lastHostCheck < kHostCheckSeconds)
        return;
    m_lastHostCheck = t;
    if (CommsChannelStatus(m_hostChannel) == 0)
        return;
    hostGone.store(true);
    std::printf("The host has gone: the engine keeps showing what it has and reads nothing more from "
                "the host\n");
}

void BaseUnit::ProcessRequests() {
    if (!m_requestRing || hostGone.load())
        return;
    for (;;) {
        // Copy mode into no buffer: a request is {a, b, c} without a body; a message that
        // carries one answers 3 and ends this frame's requests.
        uint32_t a = 0, b = 0, c = 0, length = 0;
        void* buffer = nullptr;
        const int status = CommsReadMessage(m_requestRing, &a, &b, &c, &length, &buffer, false);
        if (status == kReadDone) {
            HandleRequest(a, b, c, 0, nullptr);
            continue;
        }
        if (status == kReadOverrun)
            Resync();
        return;
    }
}

void BaseUnit::PublishPreview(double t) {
    if (m_preview)
        m_preview->Publish(GetOutputEffect(), t);
}

int BaseUnit::ReadHostInt(uint32_t id, int fallback) const {
    if (m_hostChannel == 0 || !m_container)
        return fallback;
    int32_t value = 0;
    if (CommsGetInt(m_hostChannel, CommsFindChild(m_hostChannel, m_container, id), &value) != 0)
        return fallback;
    return value;
}

bool BaseUnit::ReadHostDouble(uint32_t id, double& value) const {
    if (m_hostChannel == 0 || !m_container)
        return false;
    double read = 0.0;
    if (CommsGetDouble(m_hostChannel, CommsFindChild(m_hostChannel, m_container, id), &read) != 0
        || !std::isfinite(read))
        return false;
    value = read;
    return true;
}

const uint32_t* BaseUnit::HostDoublePayload(uint32_t id) const {
    if (m_hostChannel == 0 || !m_container)
        return nullptr;
    const uint32_t* record = CommsFindChild(m_hostChannel, m_container, id);
    double probe = 0.0;
    if (!record || CommsGetDouble(m_hostChannel, record, &probe) != 0)
        return nullptr;
    return CommsRecordData(m_hostChannel, record);
}

bool BaseUnit::ReadPayloadDouble(const uint32_t* payload, double& value) {
    if (!payload)
        return false;
    double read = 0.0;
    std::memcpy(&read, payload, sizeof read);
    if (!std::isfinite(read))
        return false;
    value = read;
    return true;
}

void BaseUnit::PostReply(uint32_t code) {
    MutexLock lock(m_replyLock);
    if (m_replyRing)
        CommsWriteMessage(m_replyRing, code, 0, 0, 0, nullptr);
}

void BaseUnit::WriteReplyInt(uint32_t* record, int value) {
    MutexLock lock(m_replyLock);
    if (m_ownChannel != 0 && record)
        CommsSetInt(m_ownChannel, record, value);
}

void BaseUnit::WriteReplyDouble(uint32_t* record, double value) {
    MutexLock lock(m_replyLock);
    if (m_ownChannel != 0 && record)
        CommsSetDouble(m_ownChannel, record, value);
}
