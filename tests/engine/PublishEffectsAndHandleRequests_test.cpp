#include "engine/PublishEffectsAndHandleRequests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "effects/EffectLibrary.h"
#include "effects/QFXEffect.h"
#include "engine/UnitGraph.h"
#include "hostlink/COrvantaInterprocessComms.h"
#include "hostlink/Comms.h"
#include "hostlink/MessageRing.h"
#include "hostlink/RecordList.h"
#include "hostlink/ShmPrefix.h"
#include "hostlink/WireIds.h"

namespace wire = hostlink::wire;

namespace {

constexpr int kEngine = 4096 + 4;

struct Message {
    uint32_t a, b, c, length;
    bool operator==(const Message& o) const {
        return a == o.a && b == o.b && c == o.c && length == o.length;
    }
};

// The host's side: reads the engine's effect list and ring as the other process would.
struct HostView {
    HostView() {
        ok = channel.Open();
        if (!ok) return;
        ring = channel.MakeRing(channel.FindRecord(wire::kEngineEffectRing));
        list = channel.MakeRecordList(channel.FindRecord(wire::kEngineEffectListRecord));
        ok = ring && list;
    }
    std::vector<Message> Drain() {
        std::vector<Message> got;
        for (;;) {
            Message m{};
            if (ring->Read(m.a, m.b, m.c, m.length, nullptr, false) != 0) break;
            got.push_back(m);
        }
        return got;
    }
    uint32_t Count() const {
        uint32_t n = 0;
        list->Count(&n);
        return n;
    }
    // Fields of item i: {id, category}.
    std::pair<uint32_t, uint32_t> IdAndCategory(uint32_t i) const {
        const uint32_t* item = list->Item(i);
        if (!item) return {0, 99};
        return {item[3 + 2], item[3 + 5 + 2]};
    }
    COrvantaInterprocessComms channel;
    std::unique_ptr<MessageRing> ring;
    std::unique_ptr<RecordList> list;
    bool ok = false;
};

class EffectPublisher : public ::testing::Test {
protected:
    void SetUp() override {
        UseOwnShmPrefix();
        ASSERT_EQ(CommsCreateChannel(wire::kEngineKind),
                  kEngine);  // as the unit graph does before publishing
        ASSERT_TRUE(CommsFinishLayout(kEngine));
    }
    void TearDown() override {
        EffectLibrary::DestroyInstance();
        CommsResetForTest();
    }
};

// The host reads the ring while the engine loads: after each announcement, as the other
// process would, so a catalogue longer than the ring holds is read whole.
class ReadAlongPublisher : public PublishEffectsAndHandleRequests {
public:
    ReadAlongPublisher(HostView& host, std::vector<Message>& read) : host_(host), read_(read) {}
    void Publish(QFXEffect* effect, const char16_t* displayName) override {
        PublishEffectsAndHandleRequests::Publish(effect, displayName);
        for (const Message& m : host_.Drain()) read_.push_back(m);
    }

private:
    HostView& host_;
    std::vector<Message>& read_;
};

TEST_F(EffectPublisher, LibraryLoadAppendsOneItemPerPrototypeAndAnnouncesEach) {
    HostView host;
    ASSERT_TRUE(host.ok);
    std::vector<Message> read;
    EffectLibrary* lib = EffectLibrary::GetInstance();
    lib->SetPublisher(new ReadAlongPublisher(host, read));
    lib->AddPrototype(new QFXEffect(0x1100000, u"None", u"Basic", 3));
    lib->AddPrototype(new QFXEffect(0x1100003, u"Zoom", u"FX", 0x12));
    lib->AddPrototype(new QFXEffect(0x1000000, u"Crossfade", u"Fades", 0x200));
    lib->LoadAll();

    // These three, then the built-in catalogue (the empty effect first).
    const uint32_t count = host.Count();
    ASSERT_GE(count, 5u);
    EXPECT_EQ(host.IdAndCategory(0), std::make_pair(0x1100000u, 1u));
    EXPECT_EQ(host.IdAndCategory(1), std::make_pair(0x1100003u, 2u));
    EXPECT_EQ(host.IdAndCategory(2), std::make_pair(0x1000000u, 6u));
    EXPECT_EQ(host.IdAndCategory(3), std::make_pair(0x1100000u, 1u));
    std::vector<Message> expected;
    for (uint32_t i = 0; i < count; ++i) expected.push_back({1, i, 0, 0});
    EXPECT_EQ(read, expected);
}

// At start-up the render thread loads the library through the unit graph, which must hand the
// library a publisher, or the host never learns of any effect.
TEST_F(EffectPublisher, UnitGraphPublishesTheLibraryIntoTheEngineBlock) {
    HostView host;
    ASSERT_TRUE(host.ok);
    EffectLibrary::GetInstance()->AddPrototype(
        new QFXEffect(0x1000000, u"Crossfade", u"Fades", 0x200));
    UnitGraph::Instance()->PublishEffects();

    // That one, then the built-in catalogue.
    const uint32_t count = host.Count();
    ASSERT_GE(count, 3u);
    EXPECT_EQ(host.IdAndCategory(0), std::make_pair(0x1000000u, 6u));
    EXPECT_EQ(host.IdAndCategory(1), std::make_pair(0x1100000u, 1u));
    // Nobody read along here: the ring holds the announcements in order as far as it can, and
    // one it could not hold shows as an overrun, after which a host reads the list itself.
    std::vector<Message> read;
    int status = 0;
    for (;;) {
        Message m{};
        status = host.ring->Read(m.a, m.b, m.c, m.length, nullptr, false);
        if (status != 0) break;
        read.push_back(m);
    }
    for (uint32_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], (Message{1, i, 0, 0}));
    if (read.size() < count) {
        EXPECT_EQ(status, MessageRing::kOverrun);
    }
    UnitGraph::DestroyInstance();
}

TEST_F(EffectPublisher, DisplayNameReplacesTheEffectsName) {
    HostView host;
    ASSERT_TRUE(host.ok);
    PublishEffectsAndHandleRequests publisher;
    QFXEffect e(7, u"Own", u"C", 0x4);
    publisher.Publish(&e, u"Shown\u4E00");
    publisher.Publish(nullptr, nullptr);  // nothing
    ASSERT_EQ(host.Count(), 1u);
    const uint32_t* name = host.list->Item(0) + 3 + 5 + 4;
    ASSERT_EQ(name[0], 1299u);
    EXPECT_EQ(name[1], 3u + (2u * 6 + 4) / 4 + 2);  // six units
    EXPECT_EQ(name[2], uint32_t('S') | (uint32_t('h') << 16));
    EXPECT_EQ(name[4], uint32_t('n') | (0x4E00u << 16));
    EXPECT_EQ(host.Drain(), (std::vector<Message>{{1, 0, 0, 0}}));
}

// The list fills up (its data area or its index table, whichever first); every later item is
// refused, and a refused item is not announced.
TEST_F(EffectPublisher, FullListStoresNothingAndAnnouncesNothing) {
    HostView host;
    ASSERT_TRUE(host.ok);
    PublishEffectsAndHandleRequests publisher;
    QFXEffect e(7, u"E", u"C", 0x4);
    uint32_t stored = 0;
    for (; stored <= host.list->MaxItems(); ++stored) {
        publisher.Publish(&e, nullptr);
        const std::vector<Message> got = host.Drain();  // keep the ring from overrunning
        if (host.Count() == stored) {
            EXPECT_TRUE(got.empty()) << "a refused item was announced as " << got[0].b;
            break;
        }
        ASSERT_EQ(got, (std::vector<Message>{{1, stored, 0, 0}}));
    }
    ASSERT_GT(stored, 0u);
    ASSERT_LE(stored, host.list->MaxItems());
    for (int extra = 0; extra < 3; ++extra) {
        publisher.Publish(&e, nullptr);
        EXPECT_TRUE(host.Drain().empty());
    }
    EXPECT_EQ(host.Count(), stored);
}

}  // namespace
