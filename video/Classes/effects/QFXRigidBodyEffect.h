#pragma once

#include <memory>
#include <vector>

#include "effects/QFXEffect.h"
#include "platform/Smoother.h"

class b2Body;
class b2World;

// Cuts the input picture into a grid of square tiles that are rigid bodies of a Box2D world:
// the tiles stand stacked on a platform that the deck's low band kicks up and lets fall, and
// the world steps with the effect clock.
// Threads: render thread only. Locks: the GL lock, then lock_, which also guards the world,
// the tile records, the kick smoother and the data pointers. The physics needs no GL, so
// everything but DrawQuad and a Render with targets runs without a context.
class QFXRigidBodyEffect : public QFXEffect {
public:
    static constexpr EffectId kId = 0x1100008;
    static constexpr int kColumns = 12;
    static constexpr int kRows = 12;
    // The world spans this many units on each axis.
    static constexpr float kWorldSize = 20.0f;

    // The texture rectangle of one tile; each tile body's user data points at its record.
    struct TileRecord {
        double s0, s1, t0, t1;
    };

    QFXRigidBodyEffect(EffectId id, const std::u16string& name, const std::u16string& className);
    ~QFXRigidBodyEffect() override;

    // Turning the effect off rebuilds the world, so the tiles stand in place again.
    void SetBypassed(bool bypassed) override;
    void SetDataSource(DeckDataStore* store) override;
    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    QFXEffect* Clone() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;
    void UpdateClock(float seconds) override;

    // Kicks the platform by the change of the eased low band since the last kick.
    virtual void ApplyKick();
    // Throws the world away and builds it at rest.
    virtual void ResetWorld();

    // For tests and probes: the world and its bodies (owned by the effect; valid until the
    // next ResetWorld).
    b2World* GetWorld() const { return world_.get(); }
    b2Body* GetPlatform() const { return platform_; }
    b2Body* GetTile(int column, int row) const;
    // Where tile (column, row) stands in a freshly built world.
    static void RestPosition(int column, int row, float* x, float* y);

private:
    // Freezes every body that has left the world's box entirely, where it is.
    void FreezeBodiesOutside();
    // True when some body's position, angle or velocity is no longer a finite number.
    bool WorldHasNonFiniteBody() const;

    std::unique_ptr<b2World> world_;
    b2Body* platform_ = nullptr;
    std::vector<b2Body*> tileBodies_;  // column by column, as built
    std::vector<TileRecord> tiles_;    // same order; the bodies point into it
    Smoother kickSmoother_;
    const float* lowBand_ = nullptr;    // the deck's low, mid and high levels
    const double* velocity_ = nullptr;  // only its presence matters: a deck that plays
    float previousKick_ = 0.0f;
};
