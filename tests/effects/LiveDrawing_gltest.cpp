// Without framebuffers nothing has a target: each picture is drawn live where its consumer
// draws it. A source draws its own picture, an effect that passes its input through draws
// that input, and a chain that leads back to itself draws nothing instead of recursing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "effects/EffectLibrary.h"
#include "effects/EffectSlot.h"
#include "effects/QFXEffect.h"
#include "effects/QFXEffectRot.h"
#include "platform/RenderTargetFBO.h"
#include "support/CapsOverride.h"
#include "support/GLTestContext.h"
#include "support/PicturePixels.h"

namespace {

constexpr EffectId kEmpty = 0x1100000;
constexpr EffectId kRotate = 0x1100001;

// A source without a target whose live picture is green in its left half, as a movie source
// draws its held frame.
class LiveSource : public QFXEffect {
public:
    LiveSource() : QFXEffect(7, u"Live", u"Source", 0) {}
    void DrawQuad(float x0, float y0, float x1, float y1) override {
        tvtest::FillPictureRect(x0, y0, x1, y1, 0, 0, 1);
        tvtest::FillPictureRect(x0, y0, (x0 + x1) / 2, y1, 0, 1, 0);
    }
};

class LiveDrawing : public tvtest::GLTest {
protected:
    void SetUp() override {
        tvtest::GLTest::SetUp();
        caps_ = std::make_unique<tvtest::CapsOverride>();
        caps_->vendor = std::optional<std::string>("Intel");  // framebuffers refused
        EffectLibrary::GetInstance()->AddPrototype(
            new QFXEffect(kEmpty, u"Empty", u"Empty", EffectTypeFlags::kEmptyEffectType));
        EffectLibrary::GetInstance()->AddPrototype(new QFXEffectRot(kRotate, u"Rotate", u"Rotate"));
        target_.Create(32, false);
        source_.Render(nullptr, 0, true, 1, 1, 1);
    }
    void TearDown() override {
        slot_.reset();
        EffectLibrary::DestroyInstance();
        caps_.reset();
        tvtest::GLTest::TearDown();
    }

    tvtest::PicturePixels DrawInto(QFXEffect& e) {
        tvtest::PaintPicture(target_, [&] {
            glColor4f(1, 1, 1, 1);
            e.DrawIfVisible(0, 0, 1, 1);
        });
        return tvtest::PicturePixels::Read(target_);
    }

    std::unique_ptr<tvtest::CapsOverride> caps_;
    RenderTargetFBO target_;
    LiveSource source_;
    std::unique_ptr<EffectSlot> slot_ = std::make_unique<EffectSlot>();
};

TEST_F(LiveDrawing, PassThroughEffectsDrawTheirInput) {
    const struct {
        const char* name;
        EffectId id;
        bool bypassed;
    } cases[] = {{"empty slot", 0, false},
                 {"empty effect", kEmpty, false},
                 {"bypassed rotate", kRotate, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slot_ = std::make_unique<EffectSlot>();
        if (c.id) slot_->SelectEffect(c.id);
        slot_->Render(0.0, &source_);
        slot_->SetBypassed(c.bypassed);
        slot_->Render(0.0, &source_);
        ASSERT_NE(slot_->GetEffect(), nullptr);
        const auto px = DrawInto(*slot_->GetEffect());
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.25f, 0.5f), 0, 255, 0));
        EXPECT_TRUE(tvtest::ColourNear(px.At(0.75f, 0.5f), 0, 0, 255));
    }
}

TEST_F(LiveDrawing, AChainBackToItselfDrawsNothing) {
    QFXEffect loop(9, u"Loop", u"Loop", EffectTypeFlags::kEmptyEffectType);
    loop.Render(nullptr, 0, true, 1, 1, 1);
    loop.SetLiveInput(&loop);
    const auto px = DrawInto(loop);
    EXPECT_TRUE(tvtest::ColourNear(px.At(0.5f, 0.5f), 0, 0, 0));
    // Afterwards it draws again once the chain is sound.
    loop.SetLiveInput(&source_);
    EXPECT_TRUE(tvtest::ColourNear(DrawInto(loop).At(0.25f, 0.5f), 0, 255, 0));
}

}  // namespace
