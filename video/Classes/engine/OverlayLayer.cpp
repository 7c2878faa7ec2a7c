/*
 * Turns the host's text and picture overlay containers into two image effects and keeps them in
 * step with the host. The constructor opens the host's channel, finds both containers and opens a
 * message ring under each. CreateEffects then makes the two effects, shares them through the
 * effect library, publishes their claimed ids and builds the first images. Each frame, Update
 * drains both rings: position, mode and alpha are applied at once, and rebuilds wait until the
 * ring is empty, so a burst of messages rebuilds an image once. Every host read falls back to a
 * default when the channel or container is missing or the record cannot be read.
 */
#include "engine/OverlayLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/EffectLibrary.h"
#include "effects/QFXEffectImage.h"
#include "engine/BaseUnit.h"
#include "engine/HostText.h"
#include "hostlink/Comms.h"
#include "hostlink/WireIds.h"
#include "platform/PictureImageSource.h"
#include "platform/TextImageSource.h"

namespace {

using namespace hostlink::wire;

// CommsReadMessage answers.
constexpr int kReadDone = 0;
// An overrun means messages were lost, so Drain treats it as a request to rebuild.
constexpr int kReadOverrun = 2;

// Host messages on both rings.
enum : uint32_t {
    // Codes 1 and 4 rebuild the text and 5 rebuilds the picture; 2, 3 and 6 are handled on both
    // rings. A rebuild code that arrives on the other image's ring is ignored.
    kMsgRebuildText = 1,
    kMsgPosition = 2,
    kMsgMode = 3,
    kMsgRebuildTextToo = 4,
    kMsgRebuildPicture = 5,
    kMsgAlpha = 6,
};

// Fallbacks when the host's text records cannot be read. The colour -1 is later cast to an
// unsigned colour word.
constexpr int kDefaultTextPoints = 20;
constexpr int kWhite = -1;
// A size in points divided by 288 gives the effect's scale: 20 points is about 0.069, 288 points
// is 1.0, and the 2880-point limit gives 10.
constexpr double kPointsPerScale = 288.0;
// Largest record read at once; a record is read only up to its own end in any case.
constexpr uint32_t kMaxRecordBytes = 64 * 1024;

// A transparent 2 x 2 picture for a file that cannot be shown.
constexpr std::uint8_t kTransparent[16] = {};

// What is left of one frame's messages: the rebuilds they asked for.
struct Pending {
    // Set by a rebuild message or a ring overrun; read once, after the ring is drained.
    bool rebuild = false;
};

// Reads messages until the ring answers with anything other than a finished message, and passes
// only the first word of each to handle; bodies and the other words go unused. Nothing is read
// once the host is marked gone, or when the ring never opened because its container was missing.
template <typename Handle>
void Drain(uint32_t* ring, Pending& pending, Handle handle) {
    if (!ring || BaseUnit::HostGone()) return;
    for (;;) {
        uint32_t a = 0, b = 0, c = 0, length = 0;
        void* body = nullptr;
        const int status = CommsReadMessage(ring, &a, &b, &c, &length, &body, false);
        if (status == kReadDone) {
            handle(a);
            continue;
        }
        // An overrun forces a rebuild because the lost messages may have asked for one; any other
        // status just stops the drain.
        if (status == kReadOverrun) pending.rebuild = true;
        return;
    }
}

}  // namespace

// Without the host channel, every container and ring stays null, so every read returns its
// fallback and Update drains nothing.
OverlayLayer::OverlayLayer()
    : picture_(std::make_unique<PictureImageSource>()), text_(std::make_unique<TextImageSource>()) {
    hostChannel_ = CommsOpenChannel(BaseUnit::kHostKind);
    if (hostChannel_ == 0) return;
    // A missing container leaves its ring null; only a log line marks it.
    textContainer_ = CommsFindContainer(hostChannel_, kTextOverlayContainer, kOverlayInstance);
    if (textContainer_)
        textRing_ =
            CommsOpenRing(hostChannel_, CommsFindChild(hostChannel_, textContainer_, kTextRing));
    else
        std::printf("Overlay: the host's block has no text overlay; the text stays empty\n");
    pictureContainer_ =
        CommsFindContainer(hostChannel_, kPictureOverlayContainer, kOverlayInstance);
    if (pictureContainer_)
        pictureRing_ = CommsOpenRing(hostChannel_,
                                     CommsFindChild(hostChannel_, pictureContainer_, kPictureRing));
    else
        std::printf("Overlay: the host's block has no picture overlay; the picture stays empty\n");
}

// The effects go before the rings, and the rings close before the channel they were opened through
// is released.
OverlayLayer::~OverlayLayer() {
    // The library never deletes shared instances: forget them there before they go.
    if (textEffect_ || pictureEffect_) {
        EffectLibrary* library = EffectLibrary::GetInstance();
        library->RemoveSharedInstance(textEffect_.get());
        library->RemoveSharedInstance(pictureEffect_.get());
    }
    textEffect_.reset();
    pictureEffect_.reset();
    if (textRing_) CommsCloseRing(textRing_);
    if (pictureRing_) CommsCloseRing(pictureRing_);
    if (hostChannel_ != 0) CommsReleaseOpenedChannel(hostChannel_);
}

// Host modes 1 to 4 map to scroll X, scroll Y, level pulse and beat pulse; 0 and any other value
// map to kNone.
int OverlayLayer::MapMode(int hostMode) {
    switch (hostMode) {
        case 1:
            return QFXEffectImage::kScrollX;
        case 2:
            return QFXEffectImage::kScrollY;
        case 3:
            return QFXEffectImage::kLevelPulse;
        case 4:
            return QFXEffectImage::kBeatPulse;
        default:
            return QFXEffectImage::kNone;
    }
}

// A missing channel or container, or a failed read, returns fallback; otherwise the stored value
// is returned unclamped.
int OverlayLayer::ReadInt(const uint32_t* container, uint32_t id, int fallback) const {
    if (hostChannel_ == 0 || !container) return fallback;
    int32_t value = 0;
    if (CommsGetInt(hostChannel_, CommsFindChild(hostChannel_, container, id), &value) != 0)
        return fallback;
    return value;
}

double OverlayLayer::ReadDouble(const uint32_t* container, uint32_t id, double fallback) const {
    if (hostChannel_ == 0 || !container) return fallback;
    double value = 0.0;
    // NaN and infinities fall back too, so the clamps the callers apply always receive a finite
    // number.
    if (CommsGetDouble(hostChannel_, CommsFindChild(hostChannel_, container, id), &value) != 0 ||
        !std::isfinite(value))
        return fallback;
    return value;
}

std::string OverlayLayer::ReadBytes(const uint32_t* container, uint32_t id) const {
    if (hostChannel_ == 0 || !container) return {};
    // Reads into a 64 KiB buffer: count goes in as the buffer's size and comes back as a length.
    // Resizing to the smaller of the two keeps a reported length above the buffer from growing the
    // string past what was filled. Any failed read gives an empty string.
    std::string bytes(kMaxRecordBytes, '\0');
    uint32_t count = kMaxRecordBytes;
    if (CommsGetBytes(hostChannel_, CommsFindChild(hostChannel_, container, id), bytes.data(),
                      &count) != 0)
        return {};
    bytes.resize(std::min(count, kMaxRecordBytes));
    return bytes;
}

// The claimed id may differ from wanted, so the id actually used is the one written to idRecord of
// the engine's own block. The effect is shared with the library before that write, and a failed
// write only logs: the effect is still returned and kept. The channel opened for the write is
// released right after.
QFXEffectImage* OverlayLayer::MakeEffect(EffectId wanted, uint32_t idRecord) {
    const EffectId id = ClaimEffectId(wanted);
    auto* effect = new QFXEffectImage(id, u"", u"");
    effect->SetType(EffectTypeFlags::kSlot | EffectTypeFlags::kImageOverlay);
    EffectLibrary::GetInstance()->AddSharedInstance(effect);
    const int own = CommsCreateChannel(BaseUnit::kOwnKind);
    if (own != 0) {
        if (CommsSetU32(own, CommsFindRecord(own, idRecord), static_cast<uint32_t>(id)) != 0)
            std::printf("Overlay: the id of an overlay effect could not be published\n");
        CommsReleaseCreatedChannel(own);
    }
    return effect;
}

void OverlayLayer::CreateEffects() {
    // The guards make a second call reuse the existing effects; both images are rebuilt on every
    // call.
    if (!textEffect_) textEffect_.reset(MakeEffect(kTextEffectId, kEngineTextEffectIdRecord));
    if (!pictureEffect_)
        pictureEffect_.reset(MakeEffect(kPictureEffectId, kEnginePictureEffectIdRecord));
    RebuildText();
    RebuildPicture();
}

void OverlayLayer::FillStyle(TextStyle& style) const {
    // The text: UTF-16 up to its NUL, and never past the record's end.
    const std::string bytes = ReadBytes(textContainer_, kTextRecord);
    // The length is half the byte count rounded down, so an odd last byte is dropped; a 13-byte
    // record gives 6 code units. memcpy copies the bytes into the string instead of reading them
    // in place as UTF-16.
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    const size_t end = text.find(u'\0');
    if (end == std::u16string::npos) {
        if (!text.empty())
            std::printf(
                "Overlay: the host's text has no end inside its record; it is drawn as far as the "
                "record goes\n");
    } else {
        text.resize(end);
    }
    style.text = std::move(text);
    // The face: at most 31 bytes, up to a NUL.
    std::string face = ReadBytes(textContainer_, kTextFaceRecord);
    // The face is cut to kFaceBytes - 1 bytes first, then at the first NUL; with no NUL, the whole
    // cut remains.
    face = face.substr(0, TextStyle::kFaceBytes - 1);
    style.faceName = face.substr(0, face.find('\0'));
    style.colour = ReadInt(textContainer_, kTextColourRecord, kWhite);
    style.size = ReadInt(textContainer_, kTextSizeRecord, kDefaultTextPoints);
    style.flags = 0;
    // Only style 2 (underline) and 4 (strike-out) set a flag. Weight 1 is light and 2 is bold; any
    // other value adds nothing.
    const int look = ReadInt(textContainer_, kTextStyleRecord, 0);
    if (look == 2)
        style.flags |= TextStyle::kUnderline;
    else if (look == 4)
        style.flags |= TextStyle::kStrikeOut;
    const int weight = ReadInt(textContainer_, kTextWeightRecord, 0);
    if (weight == 1)
        style.flags |= TextStyle::kLight;
    else if (weight == 2)
        style.flags |= TextStyle::kBold;
}

// Missing records give 0, and values are kept within plus or minus kMaxPosition, so 40.0 becomes
// 16.0.
void OverlayLayer::ApplyTextPosition() {
    if (!textEffect_) return;
    textEffect_->SetPositionX(
        std::clamp(ReadDouble(textContainer_, kTextXRecord, 0.0), -kMaxPosition, kMaxPosition));
    textEffect_->SetPositionY(
        std::clamp(ReadDouble(textContainer_, kTextYRecord, 0.0), -kMaxPosition, kMaxPosition));
}

void OverlayLayer::ApplyPicturePosition() {
    if (!pictureEffect_) return;
    pictureEffect_->SetPositionX(std::clamp(ReadDouble(pictureContainer_, kPictureXRecord, 0.0),
                                            -kMaxPosition, kMaxPosition));
    pictureEffect_->SetPositionY(std::clamp(ReadDouble(pictureContainer_, kPictureYRecord, 0.0),
                                            -kMaxPosition, kMaxPosition));
}

// Alpha defaults to 1.0 and is clamped to 0..1, so -0.5 becomes 0.
void OverlayLayer::ApplyTextAlpha() {
    if (textEffect_)
        textEffect_->SetAlpha(
            std::clamp(ReadDouble(textContainer_, kTextAlphaRecord, 1.0), 0.0, 1.0));
}

void OverlayLayer::ApplyPictureAlpha() {
    if (pictureEffect_)
        pictureEffect_->SetAlpha(
            std::clamp(ReadDouble(pictureContainer_, kPictureAlphaRecord, 1.0), 0.0, 1.0));
}

// Reads the whole style and lays the text out in the current box. When something was drawn, it
// replaces the effect's image, colour, scale, position and mode; alpha keeps its last value. The
// counter counts attempts, including ones that drew nothing.
void OverlayLayer::RebuildText() {
    if (!textEffect_) return;
    ++textRebuilds_;
    TextStyle style;
    FillStyle(style);
    text_->SetBoxSize(boxWidth_, boxHeight_);
    text_->SetStyle(style);
    int width = 0, height = 0, bytesPerPixel = 0, textWidth = 0, textHeight = 0;
    const std::uint8_t* pixels =
        text_->GetImage(width, height, bytesPerPixel, textWidth, textHeight);
    if (!pixels || width <= 0 || height <= 0) {
        // Nothing drawn: the text effect keeps the image it had.
        text_->UnlockImage();
        return;
    }
    textEffect_->SetFitToTarget(false);
    textEffect_->SetColor(static_cast<std::uint32_t>(style.colour));
    // The last two arguments are the share of the texture the text fills: text 300 wide in a
    // 512-wide texture gives about 0.586.
    textEffect_->SetImageData(pixels, width, height, bytesPerPixel,
                              static_cast<double>(textWidth) / width,
                              static_cast<double>(textHeight) / height);
    // The pixels are unlocked only after SetImageData has been given them.
    text_->UnlockImage();
    // Negative sizes become 0 and large ones kMaxTextPoints before the division into a scale.
    const int points = std::clamp(style.size, 0, kMaxTextPoints);
    textEffect_->SetScale(points / kPointsPerScale);
    ApplyTextPosition();
    textEffect_->SetAnimationMode(MapMode(ReadInt(textContainer_, kTextModeRecord, 0)));
}

void OverlayLayer::RebuildPicture() {
    if (!pictureEffect_) return;
    ++pictureRebuilds_;
    // The source's size limit comes from the box width alone.
    picture_->SetMaxSize(boxWidth_);
    ImageFileSpec spec;
    const std::string bytes = ReadBytes(pictureContainer_, kPicturePathRecord);
    std::u16string path;
    // The path is decoded from the record's UTF-16 code units. An empty record is not logged;
    // after a failed decode, whatever Read left in path is still passed on.
    const HostText::Status status = HostText::Read(reinterpret_cast<const char16_t*>(bytes.data()),
                                                   bytes.size() / sizeof(char16_t), path);
    if (status != HostText::Status::Ok && !bytes.empty())
        std::printf("Overlay: the host's picture path %s; no picture is shown\n",
                    HostText::Describe(status));
    spec.SetPath(path);
    picture_->SetFile(spec);
    int textureWidth = 0, textureHeight = 0, bytesPerPixel = 0, pictureWidth = 0, pictureHeight = 0;
    float scale = 1.0f;
    const std::uint8_t* pixels = picture_->GetImage(textureWidth, textureHeight, bytesPerPixel,
                                                    pictureWidth, pictureHeight, scale);
    // Missing pixels or any non-positive size swap in the transparent 2 x 2 picture at 4 bytes per
    // pixel, which is the 16 bytes of kTransparent, so a stale picture is not kept.
    if (!pixels || textureWidth <= 0 || textureHeight <= 0 || pictureWidth <= 0 ||
        pictureHeight <= 0) {
        picture_->UnlockImage();
        pixels = kTransparent;
        textureWidth = textureHeight = pictureWidth = pictureHeight = 2;
        bytesPerPixel = 4;
    }
    pictureEffect_->SetFitToTarget(true);
    pictureEffect_->SetImageData(pixels, textureWidth, textureHeight, bytesPerPixel,
                                 static_cast<double>(pictureWidth) / textureWidth,
                                 static_cast<double>(pictureHeight) / textureHeight);
    ApplyPicturePosition();
    pictureEffect_->SetAnimationMode(MapMode(ReadInt(pictureContainer_, kPictureModeRecord, 0)));
    // The scale shrinks by the aspect ratio: 800 x 400 gives r = 2 and a scale of 0.5, while a
    // square picture gives 1.0. Both sizes are positive here, so the division is defined.
    const double r = static_cast<double>(std::max(pictureWidth, pictureHeight)) /
                     std::min(pictureWidth, pictureHeight);
    pictureEffect_->SetScale(1.0 / r);
    picture_->UnlockImage();
}

// Equal sizes return before any rebuild, so repeated resizes to the same size cost nothing.
void OverlayLayer::SetBoxSize(int width, int height) {
    if (width == boxWidth_ && height == boxHeight_) return;
    boxWidth_ = width;
    boxHeight_ = height;
    RebuildText();
    RebuildPicture();
}

// Text is handled first, then the picture. Position, mode and alpha apply as each message is read,
// while rebuild messages only set a flag, so several of them, or an overrun, lead to one rebuild
// after the ring is empty.
void OverlayLayer::Update() {
    Pending text;
    Drain(textRing_, text, [&](uint32_t code) {
        switch (code) {
            case kMsgRebuildText:
            case kMsgRebuildTextToo:
                text.rebuild = true;
                break;
            case kMsgPosition:
                ApplyTextPosition();
                break;
            case kMsgMode:
                if (textEffect_)
                    textEffect_->SetAnimationMode(
                        MapMode(ReadInt(textContainer_, kTextModeRecord, 0)));
                break;
            case kMsgAlpha:
                ApplyTextAlpha();
                break;
            default:
                break;
        }
    });
    if (text.rebuild) RebuildText();

    Pending picture;
    Drain(pictureRing_, picture, [&](uint32_t code) {
        switch (code) {
            // Codes 1 and 4 mean nothing on this ring; only 5 rebuilds the picture.
            case kMsgPosition:
                ApplyPicturePosition();
                break;
            case kMsgMode:
                if (pictureEffect_)
                    pictureEffect_->SetAnimationMode(
                        MapMode(ReadInt(pictureContainer_, kPictureModeRecord, 0)));
                break;
            case kMsgRebuildPicture:
                picture.rebuild = true;
                break;
            case kMsgAlpha:
                ApplyPictureAlpha();
                break;
            default:
                break;
        }
    });
    if (picture.rebuild) RebuildPicture();
}
