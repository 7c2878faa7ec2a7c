#pragma once

#include <functional>
#include <string>

#include "effects/EffectTypeFlags.h"
#include "effects/HostUnitValue.h"
#include "platform/Mutex.h"
#include "platform/Smoother.h"
#include "platform/TexturePair.h"

class DeckDataStore;

// Base of every effect and transition, and itself the empty effect. Renders one frame from its
// input's pair of render targets and leaves its picture in the second target of its own pair.
// Threads: render thread only (the library, the slots and the output call it there).
// Locks: lock_ guards the value smoother, default value, id, name, class name, linked effect
// and the render steps that touch them; the GL lock is always taken before lock_. Getters of
// plain fields take no lock.
class QFXEffect {
public:
    QFXEffect(EffectId id, const std::u16string& name, const std::u16string& className, int type);
    virtual ~QFXEffect();

    QFXEffect(const QFXEffect&) = delete;
    QFXEffect& operator=(const QFXEffect&) = delete;

    virtual bool IsSupported();
    virtual bool IsBypassed();
    virtual void SetBypassed(bool bypassed);
    virtual void SetLinkedEffect(QFXEffect* linked);
    virtual QFXEffect* GetLinkedEffect();
    virtual void SetType(int type);
    virtual int GetType();
    virtual void SetName(const std::u16string& name);
    virtual std::u16string GetName();
    virtual void SetClass(const std::u16string& className);
    virtual std::u16string GetClass();
    virtual void SetId(EffectId id);
    virtual EffectId GetId();
    // The value comes from the host: clamped to [0, 1]; a non-finite value keeps the last.
    virtual void SetValue(double value);
    virtual double GetValueTarget();
    virtual void SetParameter(int index, double value);
    virtual void SetBPM(double bpm);
    virtual DeckDataStore* GetDataSource();
    virtual void SetDataSource(DeckDataStore* store);
    virtual void Render(const TexturePair* input, float time, bool visible, float aspect,
                        float targetAspect, float sourceAspect);
    virtual void SetOutputSize(int width, int height);
    virtual void ResetToDefault();
    virtual double GetDefaultValue();
    virtual void SetDefaultValue(double value);
    virtual float GetTime();
    virtual float GetAspect();
    virtual float GetTargetAspect();
    virtual float GetSourceAspect();
    virtual void SetAspect(float aspect);
    virtual int GetAuxInt1();
    virtual int GetAuxInt2();
    virtual void BindFirstTexture();
    virtual void UnbindFirstTexture();
    virtual void BindSecondTexture();
    virtual void UnbindSecondTexture();
    virtual void TexCoordBottomLeft();
    virtual void TexCoordTopLeft();
    virtual void TexCoordBottomRight();
    virtual void TexCoordTopRight();
    virtual bool GetVisible();
    virtual QFXEffect* Clone();
    virtual double* GetValuePtr();
    virtual void SetRenderTargets(const TexturePair* pair);
    virtual void ReleaseRenderTargets();
    virtual TexturePair* GetRenderTargets();
    virtual void DrawQuad(float x0, float y0, float x1, float y1);
    virtual void UpdateClock(float seconds);

    // Draws the output picture when visible: from the second target with the base quad, or,
    // with no target (framebuffers refused), live: a pass-through effect draws its live input,
    // any other effect its own DrawQuad. A chain that leads back to itself draws nothing.
    void DrawIfVisible(float x0, float y0, float x1, float y1);
    // The effect whose picture this one passes through when it has no target of its own (the
    // effect slot's input, set each frame; not owned; null: none).
    void SetLiveInput(QFXEffect* input) { liveInput_ = input; }

    // Clock state for the effects that read it.
    float GetRatioTime() const { return ratioTime_; }
    float GetTimeStep() const { return timeStep_; }
    float GetBeatPhase() const { return beatPhase_; }
    double GetCurrentValue() const { return currentValue_; }

protected:
    // What a drawing effect's render pass does besides drawing.
    struct PassSteps {
        bool clear = true;         // clear the target before drawing
        bool advanceClock = true;  // UpdateClock with the frame's time
        bool canDraw = true;       // false: pass the input on, as when bypassed
        // Runs once the pair is set, before the drawing (a first pass of its own).
        std::function<void()> afterPair;
    };
    // The render pass of the drawing effects, with the GL lock and lock_ held: ease the value,
    // record visible and aspect, advance the clock when asked, take the input's pair crossed
    // and, unless bypassed, draw DrawQuad (0, 0, 1, 1) into the second target in picture
    // coordinates; an effect that does not draw passes its input on.
    void RunRenderPass(const TexturePair* input, float time, bool visible, float aspect,
                       PassSteps steps);
    // Draws one quad with the rotated texture mapping from client arrays.
    static void DrawRotatedQuad(float x0, float y0, float x1, float y1);
    // The same quad with the texture range (sLo..sHi, tLo..tHi) in place of 0..1; the
    // texture-coordinate array is disabled after the draw, the vertex array stays enabled.
    static void DrawMappedQuad(float x0, float y0, float x1, float y1, float sLo, float sHi,
                               float tLo, float tHi);
    // The fixed-function pass of the coded effects: eases the value, takes the input pair
    // crossed and draws DrawQuad (0, 0, 1, 1) into its second target under the effect's view;
    // bypassed, or without a target that begins, the input passes through. The clock is left
    // alone; clearFirst clears the target before drawing.
    void RenderFixedPass(const TexturePair* input, bool visible, float aspect, float sourceAspect,
                         bool clearFirst);

    // Never contended (only the render thread touches an effect); it stays so each render step
    // keeps its bracket, GL lock then lock_, if a second thread ever calls in.
    Mutex lock_;
    Smoother valueSmoother_;
    int type_;
    double defaultValue_ = 0.0;
    bool bypassed_ = false;
    bool supported_ = true;
    bool visible_ = false;
    TexturePair renderTargets_;
    EffectId id_;
    std::u16string name_;
    std::u16string className_;
    QFXEffect* linkedEffect_ = nullptr;
    double currentValue_ = 0.0;
    int auxInt1_ = 0;
    int auxInt2_ = 0;
    float sourceAspect_ = 1.0f;
    float aspect_ = 1.0f;
    float time_ = 0.0f;
    float ratioTime_ = 0.0f;
    float timeStep_ = 0.0f;
    float beatPhase_ = 0.0f;
    DeckDataStore* dataSource_ = nullptr;
    const double* tempo_ = nullptr;
    HostUnitValue hostValue_{0.0};
    QFXEffect* liveInput_ = nullptr;
    bool drawingLive_ = false;
};
