#pragma once
// The host's text and picture overlays: turns the host's containers 1536/1 (text) and 1792/1
// (picture) into pixels and hands them to two image effects, shared through the effect library
// under claimed ids that the engine's block publishes in its root records 1536 and 1792. The
// host shows an overlay by selecting its id into an effect unit.
// Threads: constructed on the main thread before the render thread exists; everything else
// (CreateEffects, Update, SetBoxSize, the destructor) on the render thread. No lock.

#include <cstdint>
#include <memory>
#include <string>

#include "effects/EffectTypeFlags.h"

class PictureImageSource;
class QFXEffectImage;
class TextImageSource;
struct TextStyle;

class OverlayLayer {
public:
    static constexpr EffectId kTextEffectId = 0x2000000;
    static constexpr EffectId kPictureEffectId = 0x2000001;
    static constexpr int kInitialBox = 512;
    // Host values are kept to sane ranges: points, positions (picture units), alpha.
    static constexpr int kMaxTextPoints = 2880;
    static constexpr double kMaxPosition = 16.0;

    OverlayLayer();
    ~OverlayLayer();
    OverlayLayer(const OverlayLayer&) = delete;
    OverlayLayer& operator=(const OverlayLayer&) = delete;

    // Once, after the effect library has loaded: makes and shares both effects, publishes their
    // ids and builds the first images.
    void CreateEffects();
    // Every frame before the unit tree: drains both rings; rebuilds of one frame happen once.
    void Update();
    // The output's render size: both images are rebuilt when it changes.
    void SetBoxSize(int width, int height);

    void RebuildText();
    void RebuildPicture();

    QFXEffectImage* TextEffect() const { return textEffect_.get(); }
    QFXEffectImage* PictureEffect() const { return pictureEffect_.get(); }
    const TextImageSource& TextSource() const { return *text_; }
    // How many times each image was rebuilt (one frame's messages rebuild once).
    int TextRebuilds() const { return textRebuilds_; }
    int PictureRebuilds() const { return pictureRebuilds_; }
    int BoxWidth() const { return boxWidth_; }
    int BoxHeight() const { return boxHeight_; }

    // Host mode -> image effect mode: 3 is the level pulse, 4 the beat pulse.
    static int MapMode(int hostMode);

private:
    int ReadInt(const uint32_t* container, uint32_t id, int fallback) const;
    double ReadDouble(const uint32_t* container, uint32_t id, double fallback) const;
    // The record's bytes, never past its end.
    std::string ReadBytes(const uint32_t* container, uint32_t id) const;
    void FillStyle(TextStyle& style) const;
    void ApplyTextPosition();
    void ApplyPicturePosition();
    void ApplyTextAlpha();
    void ApplyPictureAlpha();
    QFXEffectImage* MakeEffect(EffectId wanted, uint32_t idRecord);

    int boxWidth_ = kInitialBox, boxHeight_ = kInitialBox;
    std::unique_ptr<PictureImageSource> picture_;
    std::unique_ptr<TextImageSource> text_;
    int hostChannel_ = 0;
    const uint32_t* textContainer_ = nullptr;
    uint32_t* textRing_ = nullptr;
    const uint32_t* pictureContainer_ = nullptr;
    uint32_t* pictureRing_ = nullptr;
    std::unique_ptr<QFXEffectImage> textEffect_;
    std::unique_ptr<QFXEffectImage> pictureEffect_;
    int textRebuilds_ = 0;
    int pictureRebuilds_ = 0;
};
