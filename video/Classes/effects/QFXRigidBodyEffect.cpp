/*
 * Breaks the deck's picture into a grid of tiles that rest as Box2D boxes on a platform, which the
 * deck's low audio level kicks upward. ResetWorld builds the floor, the platform and one body per
 * tile, and each tile body points at its TileRecord for texture coordinates. UpdateClock applies
 * the kick and steps the world each frame. It then freezes bodies that leave the world box and
 * rebuilds everything if any body turns non-finite. DrawQuad draws every body: tiles get their
 * part of the picture and the slabs become untextured strips. The world state sits under lock_.
 */
#include "effects/QFXRigidBodyEffect.h"

#include <GL/glew.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "effects/DataStoreRecord.h"
#include "effects/DeckDataStore.h"
#include "effects/EffectTypeFlags.h"
#include "hostlink/WireIds.h"
#include "platform/GlobalGLMutex.h"

namespace {

constexpr double kDefaultValue = 0.5;
constexpr double kKickRate = 1.0;
constexpr double kKickDamping = 1.0;
constexpr float kKickStrength = 500.0f;
constexpr int kIterations = 10;
constexpr float kGravity = -10.0f;
constexpr float kFriction = 0.2f;
constexpr float kDensity = 0.1f;
constexpr float kGap = 0.01f;  // between neighbouring tiles at rest
// Floor and platform: boxes of these half extents, the platform resting on the floor.
constexpr float kSlabHalfWidth = 20.0f;
constexpr float kSlabHalfHeight = 1.0f;
// The floor's top is at -2, which is where the platform's bottom sits. The platform's top is at 0,
// just under the lowest row of tiles.
constexpr float kFloorY = -3.0f;
constexpr float kPlatformY = -1.0f;
constexpr float kCentreX = 10.0f;
// The world's box: a body that leaves it entirely is frozen where it is.
constexpr float kWorldLowY = -4.0f;
// The strip drawn for a body without a tile (floor, platform): half its length and height.
constexpr float kStripHalfLength = 10.0f;
constexpr float kStripHalfHeight = 0.1f;
// Steps of a second or more (a stall, a long pause) are skipped.
constexpr float kMaxStep = 1.0f;

// The deck unit's low, mid and high levels.
constexpr int32_t kLowMidHighCount = 3;

float TileWidth() { return QFXRigidBodyEffect::kWorldSize / QFXRigidBodyEffect::kColumns; }
float TileHeight() { return QFXRigidBodyEffect::kWorldSize / QFXRigidBodyEffect::kRows; }

b2Body* MakeBox(b2World& world, b2BodyType type, float x, float y, float halfWidth,
                float halfHeight, float density) {
    b2BodyDef def;
    def.type = type;
    def.position.Set(x, y);
    def.angle = 0.0f;
    def.allowSleep = true;
    def.linearDamping = 0.0f;
    def.angularDamping = 0.0f;
    b2Body* body = world.CreateBody(&def);
    b2PolygonShape shape;
    shape.SetAsBox(halfWidth, halfHeight);
    b2FixtureDef fixture;
    fixture.shape = &shape;
    fixture.density = density;
    fixture.friction = kFriction;
    fixture.restitution = 0.0f;
    body->CreateFixture(&fixture);  // a dynamic body's mass follows from its fixtures
    return body;
}

// Slab bodies get no user data, so this yields null for them, and DrawQuad uses that to tell tiles
// from strips.
const QFXRigidBodyEffect::TileRecord* TileOf(const b2Body* body) {
    return reinterpret_cast<const QFXRigidBodyEffect::TileRecord*>(
        const_cast<b2Body*>(body)->GetUserData().pointer);
}

bool Finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

QFXRigidBodyEffect::QFXRigidBodyEffect(EffectId id, const std::u16string& name,
                                       const std::u16string& className)
    : QFXEffect(id, name, className, EffectTypeFlags::kCodedEffectType),
      kickSmoother_(kKickRate, kKickDamping) {
    defaultValue_ = kDefaultValue;
    currentValue_ = kDefaultValue;
    ResetWorld();
}

QFXRigidBodyEffect::~QFXRigidBodyEffect() {
    MutexLock hold(lock_);
    // The world goes first because its bodies hold pointers into tiles_.
    world_.reset();
    tiles_.clear();
}

// Each tile sits at the centre of its cell, and a cell is one tile plus kGap wide. This puts row
// 0's bottom edge kGap / 2 above the platform's top.
void QFXRigidBodyEffect::RestPosition(int column, int row, float* x, float* y) {
    *x = (static_cast<float>(column) + 0.5f) * (TileWidth() + kGap);
    *y = (static_cast<float>(row) + 0.5f) * (TileHeight() + kGap);
}

void QFXRigidBodyEffect::ResetWorld() {
    MutexLock hold(lock_);
    world_.reset();
    platform_ = nullptr;
    tileBodies_.clear();
    // tiles_ is sized before any body takes a pointer into it. Growing it afterwards would leave
    // those pointers dangling.
    tiles_.assign(static_cast<size_t>(kColumns) * kRows, TileRecord{});

    world_ = std::make_unique<b2World>(b2Vec2(0.0f, kGravity));
    world_->SetAllowSleeping(true);
    // Box2D 2.4 makes static bodies by default: the platform and the tiles must move.
    MakeBox(*world_, b2_staticBody, kCentreX, kFloorY, kSlabHalfWidth, kSlabHalfHeight, 0.0f);
    platform_ = MakeBox(*world_, b2_dynamicBody, kCentreX, kPlatformY, kSlabHalfWidth,
                        kSlabHalfHeight, kDensity);

    const float w = TileWidth();
    const float h = TileHeight();
    tileBodies_.reserve(tiles_.size());
    for (int i = 0; i < kColumns; ++i) {
        for (int j = 0; j < kRows; ++j) {
            TileRecord& tile = tiles_[static_cast<size_t>(i) * kRows + j];
            // Row j takes the j-th slice of s from 0 upward, and column i takes the i-th slice of
            // t from 1 downward, so column 0 gets t from 1 to 1 - 1/kColumns. The index column *
            // kRows + row matches GetTile's layout.
            tile.s0 = static_cast<double>(j) / kRows;
            tile.s1 = static_cast<double>(j + 1) / kRows;
            tile.t0 = 1.0 - static_cast<double>(i) / kColumns;
            tile.t1 = 1.0 - static_cast<double>(i + 1) / kColumns;
            float x, y;
            RestPosition(i, j, &x, &y);
            b2Body* body = MakeBox(*world_, b2_dynamicBody, x, y, w / 2, h / 2, kDensity);
            body->GetUserData().pointer = reinterpret_cast<uintptr_t>(&tile);
            tileBodies_.push_back(body);
        }
    }
}

b2Body* QFXRigidBodyEffect::GetTile(int column, int row) const {
    // Cells outside the grid, and a world whose tile bodies are not yet built, give null.
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return nullptr;
    const size_t index = static_cast<size_t>(column) * kRows + row;
    return index < tileBodies_.size() ? tileBodies_[index] : nullptr;
}

void QFXRigidBodyEffect::SetBypassed(bool bypassed) {
    bypassed_ = bypassed;
    // Bypassing rebuilds the world, so the tiles are back at rest when the effect returns.
    if (bypassed) ResetWorld();
}

void QFXRigidBodyEffect::SetDataSource(DeckDataStore* store) {
    QFXEffect::SetDataSource(store);
    MutexLock hold(lock_);
    lowBand_ = nullptr;
    velocity_ = nullptr;
    if (!store) return;
    using namespace hostlink::wire;
    // Both pointers point into the store and are null when their key is missing, which turns
    // ApplyKick into a no-op.
    lowBand_ = static_cast<const float*>(
        store->GetValueOfType(kKeyOutputLMHBins, kDataValueFloatArray, kLowMidHighCount, nullptr));
    velocity_ = static_cast<const double*>(
        store->GetValueOfType(kKeyNeedleVelocity, kDataValueDouble, 1, nullptr));
}

void QFXRigidBodyEffect::ApplyKick() {
    MutexLock hold(lock_);
    // If any one of the store, platform, world or either data pointer is missing, no kick is
    // applied.
    if (!dataSource_ || !platform_ || !world_ || !lowBand_ || !velocity_) return;
    // Only the first of the three levels, the low one, is read.
    float low = *lowBand_;
    if (!std::isfinite(low)) low = 0.0f;
    // One NaN impulse would turn every touching body NaN for good: the kick stays finite and
    // within the 0-1 that the smoother keeps its output to anyway.
    const double level = std::clamp(static_cast<double>(low) * currentValue_, 0.0, 1.0);
    kickSmoother_.SetTarget(static_cast<float>(level));
    const float kick = static_cast<float>(kickSmoother_.Update());
    // The impulse is the change in the smoothed kick, so the platform is pushed up as the level
    // rises and down as it falls: a kick going from 0.2 to 0.5 gives 0.3 x 500 = 150 upward.
    const b2Vec2 impulse(0.0f, (kick - previousKick_) * kKickStrength);
    previousKick_ = kick;
    // Box2D 2.4 drops an impulse on a sleeping body unless asked to wake it.
    platform_->ApplyLinearImpulse(impulse, platform_->GetPosition(), true);
}

void QFXRigidBodyEffect::UpdateClock(float seconds) {
    QFXEffect::UpdateClock(seconds);
    MutexLock hold(lock_);
    const float dt = timeStep_;
    // A NaN step fails the dt > 0 test, so it is skipped just like a zero or over-long step.
    if (bypassed_ || !world_ || !(dt > 0.0f && dt < kMaxStep)) return;
    // The kick goes in before the step so that this step applies it. Bodies that left the box are
    // frozen before the finiteness check.
    ApplyKick();
    world_->Step(dt, kIterations, kIterations);
    FreezeBodiesOutside();
    if (WorldHasNonFiniteBody()) {
        std::printf(
            "Rigid body effect: the physics lost a body (not a finite number); the tiles "
            "start again\n");
        ResetWorld();
    }
}

void QFXRigidBodyEffect::FreezeBodiesOutside() {
    b2AABB box;
    box.lowerBound.Set(0.0f, kWorldLowY);
    box.upperBound.Set(kWorldSize, kWorldSize);
    // Static and already disabled bodies are passed over. A body counts as inside when any child
    // of any of its fixtures overlaps the box, which runs from x 0 to kWorldSize and y kWorldLowY
    // to kWorldSize.
    for (b2Body* body = world_->GetBodyList(); body; body = body->GetNext()) {
        if (!body->IsEnabled() || body->GetType() == b2_staticBody) continue;
        bool inside = false;
        for (b2Fixture* f = body->GetFixtureList(); f && !inside; f = f->GetNext()) {
            for (int32 c = 0; c < f->GetShape()->GetChildCount() && !inside; ++c)
                inside = b2TestOverlap(f->GetAABB(c), box);
        }
        // A disabled body stays in the world and is still drawn, but it no longer collides or
        // moves.
        if (!inside) {
            body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
            body->SetAngularVelocity(0.0f);
            body->SetEnabled(false);
        }
    }
}

bool QFXRigidBodyEffect::WorldHasNonFiniteBody() const {
    // Every body is checked, including disabled ones.
    for (const b2Body* body = world_->GetBodyList(); body; body = body->GetNext()) {
        if (!Finite(body->GetPosition()) || !std::isfinite(body->GetAngle()) ||
            !Finite(body->GetLinearVelocity()) || !std::isfinite(body->GetAngularVelocity()))
            return true;
    }
    return false;
}

void QFXRigidBodyEffect::Render(const TexturePair* input, float time, bool visible, float aspect,
                                float, float) {
    RunRenderPass(input, time, visible, aspect, PassSteps{});
}

void QFXRigidBodyEffect::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    BindFirstTexture();
    MutexLock hold(lock_);
    glPushMatrix();
    glTranslatef(-x0, -y0, 0.0f);
    // GL applies these in reverse order: a world point is divided by kWorldSize, then by the
    // quad's size, then shifted by (-x0, -y0).
    glScalef(1.0f / (x1 - x0), 1.0f / (y1 - y0), 1.0f);
    glScalef(1.0f / kWorldSize, 1.0f / kWorldSize, 1.0f);

    // Box2D 2.4 has no ground body of its own, so only the floor and the platform are strips.
    std::vector<GLfloat> vertices;
    std::vector<GLfloat> texCoords;
    vertices.reserve((tiles_.size() + 2) * 8);
    texCoords.reserve((tiles_.size() + 2) * 8);
    // Each tile is drawn as a square of half-side a around its body, turned by the body's
    // rotation.
    const float a = TileWidth() / 2;
    for (const b2Body* body = world_ ? world_->GetBodyList() : nullptr; body;
         body = body->GetNext()) {
        const b2Vec2 p = body->GetPosition();
        if (const TileRecord* tile = TileOf(body)) {
            const b2Rot& r = body->GetTransform().q;
            const b2Vec2 corners[4] = {{-a, -a}, {a, -a}, {a, a}, {-a, a}};
            for (const b2Vec2& c : corners) {
                const b2Vec2 v = p + b2Mul(r, c);
                vertices.push_back(v.x);
                vertices.push_back(v.y);
            }
            // Corner (-a,-a) takes (s0,t0) and corner (a,a) takes (s1,t1), so x runs along t and y
            // along s. This matches how ResetWorld laid out columns and rows.
            const double tex[8] = {tile->s0, tile->t0, tile->s0, tile->t1,
                                   tile->s1, tile->t1, tile->s1, tile->t0};
            for (double t : tex) texCoords.push_back(static_cast<GLfloat>(t));
        } else {
            const GLfloat strip[8] = {p.x - kStripHalfLength, p.y - kStripHalfHeight,
                                      p.x + kStripHalfLength, p.y - kStripHalfHeight,
                                      p.x + kStripHalfLength, p.y + kStripHalfHeight,
                                      p.x - kStripHalfLength, p.y + kStripHalfHeight};
            vertices.insert(vertices.end(), strip, strip + 8);
            // Strips take texture coordinate 0 at all four corners.
            texCoords.insert(texCoords.end(), 8, 0.0f);
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices.data());
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords.data());
    glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices.size() / 2));
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glPopMatrix();
    UnbindFirstTexture();
}

QFXEffect* QFXRigidBodyEffect::Clone() {
    MutexLock hold(lock_);
    // The copy gets a fresh world with its tiles at rest, and only the value is carried over.
    QFXRigidBodyEffect* copy = new QFXRigidBodyEffect(id_, name_, className_);
    copy->SetValue(currentValue_);
    return copy;
}
