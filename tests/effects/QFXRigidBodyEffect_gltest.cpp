/*
 * GL test for the rigid-body tile effect. With all band levels at 0, the first frame must show
 * each tile's piece of the input at its rest position. After the first level is raised to 1 for 30
 * frames at 60 fps, at least one tile in the bottom row must have moved. Both host records point
 * at locals, so writing levels[0] reaches the effect without setting the record again.
 */
#include "effects/QFXRigidBodyEffect.h"

#include <gtest/gtest.h>

#include "EffectFrame.h"
#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "hostlink/WireIds.h"

namespace {

class RigidBodyPicture : public tvtest::EffectFrameTest {};

TEST_F(RigidBodyPicture, TilesAtRestShowThePictureAndKicksBreakIt) {
    float levels[3] = {0.0f, 0.0f, 0.0f};
    double velocity = 1.0;
    DeckDataStore store;
    store.SetRecord(hostlink::wire::kKeyOutputLMHBins, kDataValueFloatArray, 0, levels, 3);
    store.SetRecord(hostlink::wire::kKeyNeedleVelocity, kDataValueDouble, 0, &velocity, 1);
    QFXRigidBodyEffect e(QFXRigidBodyEffect::kId, u"Rigid", u"C");
    e.SetDataSource(&store);
    e.SetValue(1.0);

    // Every tile shows its own piece of the picture where that piece was.
    tvtest::PicturePixels px = Frame(e, 0.0f);
    ASSERT_FALSE(px.Empty());
    for (int i = 0; i < QFXRigidBodyEffect::kColumns; ++i)
        for (int j = 0; j < QFXRigidBodyEffect::kRows; ++j) {
            float x, y;
            QFXRigidBodyEffect::RestPosition(i, j, &x, &y);
            // Rest positions are in world units; dividing by kWorldSize gives the normalized frame
            // coordinates that At expects.
            EXPECT_TRUE(ShowsInput(px, x / QFXRigidBodyEffect::kWorldSize,
                                   y / QFXRigidBodyEffect::kWorldSize));
        }

    levels[0] = 1.0f;
    float t = 0.0f;
    // Half a second of frames in steps of 1/60 s; only the last picture is kept for the check.
    for (int frame = 0; frame < 30; ++frame) px = Frame(e, t += 1.0f / 60.0f);
    bool changed = false;
    for (int i = 0; i < QFXRigidBodyEffect::kColumns; ++i) {
        float x, y;
        QFXRigidBodyEffect::RestPosition(i, 0, &x, &y);
        changed = changed || !ShowsInput(px, x / QFXRigidBodyEffect::kWorldSize,
                                         y / QFXRigidBodyEffect::kWorldSize);
    }
    EXPECT_TRUE(changed) << "the bottom row of tiles still stands where it was";
}

}  // namespace
