/*
 * Tests the rigid-body effect's physics with no GL: a fixture registers three band levels and one
 * double velocity in a DeckDataStore, builds effects fed by it, and renders frames with no input
 * pair so only the world steps. The tests change the fixture's levels_ and velocity_ after
 * registering them and expect the effect to see the new values on its next kick or frame. Helpers
 * read tile poses, the platform's upward velocity and each tile's distance from its rest place.
 * With them the tests check the grid's layout, kicks from the low band, bad records and long
 * steps, recovery from a non-finite world, bypass, escaping tiles and cloning.
 */
#include "effects/QFXRigidBodyEffect.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effects/DeckDataStore.h"
#include "hostlink/WireIds.h"
#include "support/GLTestContext.h"

// The physics runs without GL: Render with no input pair draws nothing but steps the world.
namespace {

// Run advances the effect's clock by this step each frame, so 120 frames make two seconds and 30
// frames half a second.
constexpr float kFrame = 1.0f / 60.0f;
// The levels go under this key as three floats, and the tests only ever change the first of them,
// the low band.
constexpr int32_t kLowMidHighKey = hostlink::wire::kKeyOutputLMHBins;
constexpr int32_t kVelocityKey = hostlink::wire::kKeyNeedleVelocity;
// 500 per whole step of the eased level, on the platform's mass of 0.1 x 40 x 2.
constexpr float kKickVelocity = 500.0f / 8.0f;

class RigidBody : public ::testing::Test {
protected:
    // Both records point at the fixture's own members, so a test steers the effect by writing
    // levels_[0] between kicks or frames instead of registering the record again.
    RigidBody() {
        store_.SetRecord(kLowMidHighKey, kDataValueFloatArray, 0, levels_, 3);
        store_.SetRecord(kVelocityKey, kDataValueDouble, 0, &velocity_, 1);
    }

    // A fresh effect fed by the store, its value eased all the way to `value`.
    std::unique_ptr<QFXRigidBodyEffect> Make(double value = 1.0) {
        auto e = std::make_unique<QFXRigidBodyEffect>(QFXRigidBodyEffect::kId, u"Rigid", u"C");
        e->SetDataSource(&store_);
        e->SetValue(value);
        e->Render(nullptr, 0.0f, true, 1.0f, 1.0f, 1.0f);  // no time passes: nothing moves
        return e;
    }

    // Renders frames of 1/60 s from the effect's clock on.
    static void Run(QFXRigidBodyEffect& e, int frames) {
        // Each frame's time is taken from GetTime, so the frames follow on from the effect's own
        // clock even after a long jump or a reset.
        for (int i = 0; i < frames; ++i)
            e.Render(nullptr, e.GetTime() + kFrame, true, 1.0f, 1.0f, 1.0f);
    }

    // Positive means upward; the kick tests compare this with kKickVelocity, which is 62.5 for a
    // full step of the band.
    static float PlatformRise(QFXRigidBodyEffect& e) {
        return e.GetPlatform()->GetLinearVelocity().y;
    }

    struct Pose {
        float x, y, angle;
    };
    // Poses come out column by column, tile (i, j) at index i * kRows + j, so two calls on the
    // same effect line up entry by entry.
    static std::vector<Pose> Tiles(const QFXRigidBodyEffect& e) {
        std::vector<Pose> poses;
        for (int i = 0; i < QFXRigidBodyEffect::kColumns; ++i)
            for (int j = 0; j < QFXRigidBodyEffect::kRows; ++j) {
                const b2Body* b = e.GetTile(i, j);
                poses.push_back({b->GetPosition().x, b->GetPosition().y, b->GetAngle()});
            }
        return poses;
    }

    // Largest distance of any tile from its place in the starting grid.
    static float LargestDrift(const QFXRigidBodyEffect& e) {
        float worst = 0.0f;
        for (int i = 0; i < QFXRigidBodyEffect::kColumns; ++i)
            for (int j = 0; j < QFXRigidBodyEffect::kRows; ++j) {
                float x, y;
                // A freshly built, reset or cloned effect is expected to have every tile within
                // 1e-4 of this place.
                QFXRigidBodyEffect::RestPosition(i, j, &x, &y);
                const b2Vec2 p = e.GetTile(i, j)->GetPosition();
                worst = std::max(worst, std::hypot(p.x - x, p.y - y));
            }
        return worst;
    }

    static bool AllFinite(const QFXRigidBodyEffect& e) {
        // The walk covers every body in the world, the platform and floor included, not just the
        // tiles.
        for (const b2Body* b = e.GetWorld()->GetBodyList(); b; b = b->GetNext())
            if (!std::isfinite(b->GetPosition().x) || !std::isfinite(b->GetPosition().y) ||
                !std::isfinite(b->GetAngle()))
                return false;
        return true;
    }

    // Only levels_[0] is changed by the tests; the mid and high entries stay 0 throughout.
    float levels_[3] = {0.0f, 0.0f, 0.0f};
    double velocity_ = 1.0;
    DeckDataStore store_;
};

TEST_F(RigidBody, BuildsTheTileGridOnAPlatformOverAFloor) {
    auto e = Make();
    EXPECT_EQ(e->GetType(), 0x12);
    EXPECT_DOUBLE_EQ(e->GetDefaultValue(), 0.5);

    const b2Body* platform = e->GetPlatform();
    EXPECT_EQ(platform->GetType(), b2_dynamicBody);
    EXPECT_NEAR(platform->GetMass(), 8.0f, 1e-4f);
    EXPECT_NEAR(platform->GetPosition().y, -1.0f, 1e-6f);

    // The tile edge is 20 / 12, about 1.667, so each tile weighs 0.1 × 1.667², about 0.278,
    // against the platform's 8.
    const float w = 20.0f / 12.0f;
    for (int i = 0; i < QFXRigidBodyEffect::kColumns; ++i)
        for (int j = 0; j < QFXRigidBodyEffect::kRows; ++j) {
            const b2Body* b = e->GetTile(i, j);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->GetType(), b2_dynamicBody);
            EXPECT_NEAR(b->GetMass(), 0.1f * w * w, 1e-4f);
            // Tiles sit on a pitch of w + 0.01, which leaves a 0.01 gap between neighbours, and
            // they start half a pitch in: column 0 is at about 0.838 and column 1 at about 2.515.
            EXPECT_NEAR(b->GetPosition().x, (i + 0.5f) * (w + 0.01f), 1e-4f);
            EXPECT_NEAR(b->GetPosition().y, (j + 0.5f) * (w + 0.01f), 1e-4f);
            const auto* tile = reinterpret_cast<const QFXRigidBodyEffect::TileRecord*>(
                const_cast<b2Body*>(b)->GetUserData().pointer);
            ASSERT_NE(tile, nullptr);
            // s0 and s1 follow the row j, while t0 and t1 follow the column i counted down from 1.
            // For tile (0, 0) the test expects s0 0, s1 1/12, t0 1 and t1 11/12.
            EXPECT_DOUBLE_EQ(tile->s0, j / 12.0);
            EXPECT_DOUBLE_EQ(tile->s1, (j + 1) / 12.0);
            EXPECT_DOUBLE_EQ(tile->t0, 1.0 - i / 12.0);
            EXPECT_DOUBLE_EQ(tile->t1, 1.0 - (i + 1) / 12.0);
        }
    // The floor is the one static body, and it carries no tile.
    int statics = 0;
    for (const b2Body* b = e->GetWorld()->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_staticBody) {
            ++statics;
            EXPECT_EQ(const_cast<b2Body*>(b)->GetUserData().pointer, 0u);
            // The floor lies 2 below the platform's centre at -1.
            EXPECT_NEAR(b->GetPosition().y, -3.0f, 1e-6f);
        }
    EXPECT_EQ(statics, 1);
}

TEST_F(RigidBody, WithoutKicksTheStackStandsForTwoSeconds) {
    auto e = Make();  // the low band stays 0
    Run(*e, 120);
    // Two seconds with no kick: the tiles may settle, but no tile may move 0.2 or tilt more than
    // 0.02 radians.
    EXPECT_LT(LargestDrift(*e), 0.2f);
    for (const Pose& p : Tiles(*e)) EXPECT_NEAR(p.angle, 0.0f, 0.02f);
}

TEST_F(RigidBody, TheLowBandKicksThePlatformByTheChangeOfItsEasedLevel) {
    struct Case {
        const char* what;
        double value;
        float before, after;
        bool asleep;
        float rise;  // change of the platform's upward velocity
    };
    const Case cases[] = {
        {"0 -> 1 at value 1 kicks up", 1.0, 0.0f, 1.0f, false, kKickVelocity},
        {"0 -> 1 on a sleeping platform", 1.0, 0.0f, 1.0f, true, kKickVelocity},
        {"1 -> 0 pulls down", 1.0, 1.0f, 0.0f, false, -kKickVelocity},
        {"0 -> 1 at value 0 does nothing", 0.0, 0.0f, 1.0f, false, 0.0f},
        {"a steady band does nothing", 1.0, 1.0f, 1.0f, false, 0.0f},
    };
    // Each case kicks twice. The first kick only takes in the starting level, and zeroing the
    // velocity after it leaves the second kick's change alone in the measurement. The value-0 case
    // shows that the kick scales with the effect's value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = Make(c.value);
        levels_[0] = c.before;
        e->ApplyKick();
        e->GetPlatform()->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        // A sleeping platform must still take the kick and be woken by it, as the IsAwake check
        // below requires.
        if (c.asleep) {
            e->GetPlatform()->SetAwake(false);
            ASSERT_FALSE(e->GetPlatform()->IsAwake());
        }
        levels_[0] = c.after;
        e->ApplyKick();
        EXPECT_NEAR(PlatformRise(*e), c.rise, 1e-3f);
        if (c.rise != 0.0f) {
            EXPECT_TRUE(e->GetPlatform()->IsAwake());
        }
    }
}

TEST_F(RigidBody, MissingOrMisshapenKeysMeanNoKicks) {
    float one = 1.0f;
    int32_t whole = 1;
    float levels[3] = {1.0f, 1.0f, 1.0f};
    struct Case {
        const char* what;
        int32_t key, type;
        void* value;
        int32_t count;
    };
    const Case cases[] = {
        {"levels with a null value", kLowMidHighKey, kDataValueFloatArray, nullptr, 3},
        {"levels of one float", kLowMidHighKey, kDataValueFloatArray, &one, 1},
        {"levels as a double", kLowMidHighKey, kDataValueDouble, &velocity_, 1},
        {"velocity with a null value", kVelocityKey, kDataValueDouble, nullptr, 1},
        {"velocity as an int", kVelocityKey, kDataValueInt, &whole, 1},
    };
    // Each case spoils one record and leaves the other in good form, so a missing rise is owed to
    // that record alone: a null value, too few floats or the wrong type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeckDataStore store;
        store.SetRecord(kLowMidHighKey, kDataValueFloatArray, 0, levels, 3);
        store.SetRecord(kVelocityKey, kDataValueDouble, 0, &velocity_, 1);
        // Written after the good records, this relies on a later SetRecord under the same key
        // replacing the earlier one.
        store.SetRecord(c.key, c.type, 0, c.value, c.count);
        QFXRigidBodyEffect e(QFXRigidBodyEffect::kId, u"Rigid", u"C");
        e.SetDataSource(&store);
        e.SetValue(1.0);
        e.Render(nullptr, 0.0f, true, 1.0f, 1.0f, 1.0f);
        e.ApplyKick();
        EXPECT_FLOAT_EQ(PlatformRise(e), 0.0f);
    }
    // An effect that was never given a data source must kick nothing rather than fail.
    QFXRigidBodyEffect unfed(QFXRigidBodyEffect::kId, u"Rigid", u"C");
    unfed.ApplyKick();
    EXPECT_FLOAT_EQ(PlatformRise(unfed), 0.0f);
}

TEST_F(RigidBody, AStepOfASecondOrMoreMovesNothing) {
    auto e = Make();
    levels_[0] = 1.0f;
    Run(*e, 10);  // kicked: everything is moving
    const std::vector<Pose> before = Tiles(*e);
    const float rise = PlatformRise(*e);
    // Jumps of 1.5 s and then 2 s are both refused. Positions and the platform velocity are
    // compared exactly, not just closely.
    e->Render(nullptr, e->GetTime() + 1.5f, true, 1.0f, 1.0f, 1.0f);
    // Had the second long render still kicked, dropping the level here would have pulled the
    // platform down.
    levels_[0] = 0.0f;
    e->Render(nullptr, e->GetTime() + 2.0f, true, 1.0f, 1.0f, 1.0f);
    const std::vector<Pose> after = Tiles(*e);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].x, after[i].x);
        EXPECT_EQ(before[i].y, after[i].y);
    }
    EXPECT_EQ(PlatformRise(*e), rise);  // neither kicked nor stepped
}

TEST_F(RigidBody, ABrokenLowBandNeverReachesThePhysics) {
    // NaN, both infinities and ±1e30 are each fed for half a second, then the band drops back to
    // 0, so the step back is tested too.
    const float cases[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    for (float low : cases) {
        SCOPED_TRACE(low);
        auto e = Make();
        levels_[0] = low;
        Run(*e, 30);
        levels_[0] = 0.0f;
        Run(*e, 30);
        EXPECT_TRUE(AllFinite(*e));
    }
}

TEST_F(RigidBody, AWorldThatTurnedNonFiniteStartsAgain) {
    auto e = Make();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    e->GetTile(3, 0)->SetLinearVelocity(b2Vec2(nan, nan));
    tvtest::StdoutCapture out;
    // The next frame finds the non-finite velocity, prints a message naming the effect and
    // rebuilds the world.
    Run(*e, 1);
    EXPECT_NE(out.Take().find("Rigid body effect"), std::string::npos);
    EXPECT_TRUE(AllFinite(*e));
    // The rebuild puts every tile back at its rest place.
    EXPECT_LT(LargestDrift(*e), 1e-4f);
    Run(*e, 10);
    EXPECT_TRUE(AllFinite(*e));
}

TEST_F(RigidBody, TurningTheEffectOffRestoresTheGrid) {
    auto e = Make();
    levels_[0] = 1.0f;
    Run(*e, 30);
    // Without a scatter of more than a unit here, the reset checks below would prove nothing.
    ASSERT_GT(LargestDrift(*e), 1.0f);

    // Bypassing resets the grid at once, before any frame, and leaves the platform with no
    // velocity.
    e->SetBypassed(true);
    EXPECT_LT(LargestDrift(*e), 1e-4f);
    Run(*e, 30);  // an effect that is off does not step
    EXPECT_LT(LargestDrift(*e), 1e-4f);
    EXPECT_FLOAT_EQ(PlatformRise(*e), 0.0f);
}

TEST_F(RigidBody, ABodyThatLeavesTheWorldStopsWhereItIs) {
    struct Case {
        const char* what;
        b2Vec2 throw_;
    };
    const Case cases[] = {{"up", b2Vec2(0.0f, 400.0f)}, {"left", b2Vec2(-400.0f, 0.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = Make();
        // Tile (0, 11) sits highest in the leftmost column, the one nearest both the top and the
        // left edge.
        b2Body* tile = e->GetTile(0, 11);
        tile->SetLinearVelocity(c.throw_);
        Run(*e, 20);
        ASSERT_FALSE(tile->IsEnabled());
        const b2Vec2 stopped = tile->GetPosition();
        // Either escape passes: past x = 0 on the left or above y = 20.
        EXPECT_TRUE(stopped.x < 0.0f || stopped.y > 20.0f);
        Run(*e, 20);
        // A disabled body no longer moves, so its position is compared exactly.
        EXPECT_EQ(tile->GetPosition().x, stopped.x);
        EXPECT_EQ(tile->GetPosition().y, stopped.y);
        EXPECT_TRUE(AllFinite(*e));
    }
}

TEST_F(RigidBody, ACloneHasAWorldOfItsOwnAndTheValue) {
    auto e = Make(0.7);
    levels_[0] = 1.0f;
    Run(*e, 20);
    // The unique_ptr owns what Clone returns. The clone starts from the rest grid and does not
    // carry over the kicked poses; it keeps the value target and the id.
    std::unique_ptr<QFXEffect> copy(e->Clone());
    auto* rigid = dynamic_cast<QFXRigidBodyEffect*>(copy.get());
    ASSERT_NE(rigid, nullptr);
    EXPECT_NE(rigid->GetWorld(), e->GetWorld());
    EXPECT_LT(LargestDrift(*rigid), 1e-4f);
    EXPECT_DOUBLE_EQ(rigid->GetValueTarget(), 0.7);
    EXPECT_EQ(rigid->GetId(), QFXRigidBodyEffect::kId);
}

}  // namespace
