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
constexpr int kReadOverrun = 2;

// Host messages on both rings.
enum : uint32_t {
    kMsgRebuildText = 1,
    kMsgPosition = 2,
    kMsgMode = 3,
    kMsgRebuildTextToo = 4,
    kMsgRebuildPicture = 5,
    kMsgAlpha = 6,
};

constexpr int kDefaultTextPoints = 20;
constexpr int kWhite = -1;
constexpr double kPointsPerScale = 288.0;
// Largest record read at once; a record is read only up to its own end in any case.
constexpr uint32_t kMaxRecordBytes = 64 * 1024;

// A transparent 2 x 2 picture for a file that cannot be shown.
constexpr std::uint8_t kTransparent[16] = {};

// What is left of one frame's messages: the rebuilds they asked for.
struct Pending {
    bool rebuild = false;
};

template <typename Handle>
void Drain(uint32_t* ring, Pending& pending, Handle handle) {
    if (!ring || BaseUnit::HostGone())
        return;
    for (;;) {
        uint32_t a = 0, b = 0, c = 0, length = 0;
        void* body = nullptr;
        const int status = CommsReadMessage(ring, &a, &b, &c, &length, &body, false);
        if (status == kReadDone) {
            handle(a);
            continue;
        }
        if (status == kReadOverrun)
            pending.rebuild = true;
        return;
    }
}

}  // namespace

OverlayLayer::OverlayLayer()
    : m_picture(std::make_unique<PictureImageSource>()), m_text(std::make_unique<TextImageSource>()) {
    m_hostChannel = CommsOpenChannel(BaseUnit::kHostKind);
    if (m_hostChannel == 0)
        return;
    m_textContainer = CommsFindContainer(m_hostChannel, kTextOverlayContainer, kOverlayInstance);
    if (m_textContainer)
        m_textRing = CommsOpenRing(m_hostChannel, CommsFindChild(m_hostChannel, m_textContainer, kTextRing));
    else
        std::printf("Overlay: the host's block has no text overlay; the text stays empty\n");
    m_pictureContainer = CommsFindContainer(m_hostChannel, kPictureOverlayContainer, kOverlayInstance);
    if (m_pictureContainer)
        m_pictureRing =
            CommsOpenRing(m_hostChannel, CommsFindChild(m_hostChannel, m_pictureContainer, kPictureRing));
    else
        std::printf("Overlay: the host's block has no picture overlay; the picture stays empty\n");
}

OverlayLayer::~OverlayLayer() {
    // The library never deletes shared instances: forget them there before they go.
    if (m_textEffect || m_pictureEffect) {
        EffectLibrary* library = EffectLibrary::GetInstance();
        library->RemoveSharedInstance(m_textEffect.get());
        library->RemoveSharedInstance(m_pictureEffect.get());
    }
    m_textEffect.reset();
    m_pictureEffect.reset();
    if (m_textRing)
        CommsCloseRing(m_textRing);
    if (m_pictureRing)
        CommsCloseRing(m_pictureRing);
    if (m_hostChannel != 0)
        CommsReleaseOpenedChannel(m_hostChannel);
}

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

int OverlayLayer::ReadInt(const uint32_t* container, uint32_t id, int fallback) const {
    if (m_hostChannel == 0 || !container)
        return fallback;
    int32_t value = 0;
    if (CommsGetInt(m_hostChannel, CommsFindChild(m_hostChannel, container, id), &value) != 0)
        return fallback;
    return value;
}

double OverlayLayer::ReadDouble(const uint32_t* container, uint32_t id, double fallback) const {
    if (m_hostChannel == 0 || !container)
        return fallback;
    double value = 0.0;
    if (CommsGetDouble(m_hostChannel, CommsFindChild(m_hostChannel, container, id), &value) != 0 ||
        !std::isfinite(value))
        return fallback;
    return value;
}

std::string OverlayLayer::ReadBytes(const uint32_t* container, uint32_t id) const {
    if (m_hostChannel == 0 || !container)
        return {};
    std::string bytes(kMaxRecordBytes, '\0');
    uint32_t count = kMaxRecordBytes;
    if (CommsGetBytes(m_hostChannel, CommsFindChild(m_hostChannel, container, id), bytes.data(), &count) != 0)
        return {};
    bytes.resize(std::min(count, kMaxRecordBytes));
    return bytes;
}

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
    if (!m_textEffect)
        m_textEffect.reset(MakeEffect(kTextEffectId, kEngineTextEffectIdRecord));
    if (!m_pictureEffect)
        m_pictureEffect.reset(MakeEffect(kPictureEffectId, kEnginePictureEffectIdRecord));
    RebuildText();
    RebuildPicture();
}

void OverlayLayer::FillStyle(TextStyle& style) const {
    // The text: UTF-16 up to its NUL, and never past the record's end.
    const std::string bytes = ReadBytes(m_textContainer, kTextRecord);
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    const size_t end = text.find(u'\0');
    if (end == std::u16string::npos) {
        if (!text.empty())
            std::printf("Overlay: the host's text has no end inside its record; it is drawn as far as the "
                        "record goes\n");
    } else {
        text.resize(end);
    }
    style.text = std::move(text);
    // The face: at most 31 bytes, up to a NUL.
    std::string face = ReadBytes(m_textContainer, kTextFaceRecord);
    face = face.substr(0, TextStyle::kFaceBytes - 1);
    style.faceName = face.substr(0, face.find('\0'));
    style.colour = ReadInt(m_textContainer, kTextColourRecord, kWhite);
    style.size = ReadInt(m_textContainer, kTextSizeRecord, kDefaultTextPoints);
    style.flags = 0;
    const int look = ReadInt(m_textContainer, kTextStyleRecord, 0);
    if (look == 2)
        style.flags |= TextStyle::kUnderline;
    else if (look == 4)
        style.flags |= TextStyle::kStrikeOut;
    const int weight = ReadInt(m_textContainer, kTextWeightRecord, 0);
    if (weight == 1)
        style.flags |= TextStyle::kLight;
    else if (weight == 2)
        style.flags |= TextStyle::kBold;
}

void OverlayLayer::ApplyTextPosition() {
    if (!m_textEffect)
        return;
    m_textEffect->SetPositionX(std::clamp(ReadDouble(m_textContainer, kTextXRecord, 0.0), -kMaxPosition, kMaxPosition));
    m_textEffect->SetPositionY(std::clamp(ReadDouble(m_textContainer, kTextYRecord, 0.0), -kMaxPosition, kMaxPosition));
}

void OverlayLayer::ApplyPicturePosition() {
    if (!m_pictureEffect)
        return;
    m_pictureEffect->SetPositionX(
        std::clamp(ReadDouble(m_pictureContainer, kPictureXRecord, 0.0), -kMaxPosition, kMaxPosition));
    m_pictureEffect->SetPositionY(
        std::clamp(ReadDouble(m_pictureContainer, kPictureYRecord, 0.0), -kMaxPosition, kMaxPosition));
}

void OverlayLayer::ApplyTextAlpha() {
    if (m_textEffect)
        m_textEffect->SetAlpha(std::clamp(ReadDouble(m_textContainer, kTextAlphaRecord, 1.0), 0.0, 1.0));
}

void OverlayLayer::ApplyPictureAlpha() {
    if (m_pictureEffect)
        m_pictureEffect->SetAlpha(std::clamp(ReadDouble(m_pictureContainer, kPictureAlphaRecord, 1.0), 0.0, 1.0));
}

void OverlayLayer::RebuildText() {
    if (!m_textEffect)
        return;
    ++m_textRebuilds;
    TextStyle style;
    FillStyle(style);
    m_text->SetBoxSize(m_boxWidth, m_boxHeight);
    m_text->SetStyle(style);
    int width = 0, height = 0, bytesPerPixel = 0, textWidth = 0, textHeight = 0;
    const std::uint8_t* pixels = m_text->GetImage(width, height, bytesPerPixel, textWidth, textHeight);
    if (!pixels || width <= 0 || height <= 0) {
        // Nothing drawn: the text effect keeps the image it had.
        m_text->UnlockImage();
        return;
    }
    m_textEffect->SetFitToTarget(false);
    m_textEffect->SetColor(static_cast<std::uint32_t>(style.colour));
    m_textEffect->SetImageData(pixels, width, height, bytesPerPixel, static_cast<double>(textWidth) / width,
                               static_cast<double>(textHeight) / height);
    m_text->UnlockImage();
    const int points = std::clamp(style.size, 0, kMaxTextPoints);
    m_textEffect->SetScale(points / kPointsPerScale);
    ApplyTextPosition();
    m_textEffect->SetAnimationMode(MapMode(ReadInt(m_textContainer, kTextModeRecord, 0)));
}

void OverlayLayer::RebuildPicture() {
    if (!m_pictureEffect)
        return;
    ++m_pictureRebuilds;
    m_picture->SetMaxSize(m_boxWidth);
    ImageFileSpec spec;
    const std::string bytes = ReadBytes(m_pictureContainer, kPicturePathRecord);
    std::u16string path;
    const HostText::Status status = HostText::Read(reinterpret_cast<const char16_t*>(bytes.data()),
                                                   bytes.size() / sizeof(char16_t), path);
    if (status != HostText::Status::Ok && !bytes.empty())
        std::printf("Overlay: the host's picture path %s; no picture is shown\n", HostText::Describe(status));
    spec.SetPath(path);
    m_picture->SetFile(spec);
    int textureWidth = 0, textureHeight = 0, bytesPerPixel = 0, pictureWidth = 0, pictureHeight = 0;
    float scale = 1.0f;
    const std::uint8_t* pixels =
        m_picture->GetImage(textureWidth, textureHeight, bytesPerPixel, pictureWidth, pictureHeight, scale);
    if (!pixels || textureWidth <= 0 || textureHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0) {
        m_picture->UnlockImage();
        pixels = kTransparent;
        textureWidth = textureHeight = pictureWidth = pictureHeight = 2;
        bytesPerPixel = 4;
    }
    m_pictureEffect->SetFitToTarget(true);
    m_pictureEffect->SetImageData(pixels, textureWidth, textureHeight, bytesPerPixel,
                                  static_cast<double>(pictureWidth) / textureWidth,
                                  static_cast<double>(pictureHeight) / textureHeight);
    ApplyPicturePosition();
    m_pictureEffect->SetAnimationMode(MapMode(ReadInt(m_pictureContainer, kPictureModeRecord, 0)));
    const double r = static_cast<double>(std::max(pictureWidth, pictureHeight)) / std::min(pictureWidth, pictureHeight);
    m_pictureEffect->SetScale(1.0 / r);
    m_picture->UnlockImage();
}

void OverlayLayer::SetBoxSize(int width, int height) {
    if (width == m_boxWidth && height == m_boxHeight)
        return;
    m_boxWidth = width;
    m_boxHeight = height;
    RebuildText();
    RebuildPicture();
}

void OverlayLayer::Update() {
    Pending text;
    Drain(m_textRing, text, [&](uint32_t code) {
        switch (code) {
        case kMsgRebuildText:
        case kMsgRebuildTextToo:
            text.rebuild = true;
            break;
        case kMsgPosition:
            ApplyTextPosition();
            break;
        case kMsgMode:
            if (m_textEffect)
                m_textEffect->SetAnimationMode(MapMode(ReadInt(m_textContainer, kTextModeRecord, 0)));
            break;
        case kMsgAlpha:
            ApplyTextAlpha();
            break;
        default:
            break;
        }
    });
    if (text.rebuild)
        RebuildText();

    Pending picture;
    Drain(m_pictureRing, picture, [&](uint32_t code) {
        switch (code) {
        case kMsgPosition:
            ApplyPicturePosition();
            break;
        case kMsgMode:
            if (m_pictureEffect)
                m_pictureEffect->SetAnimationMode(MapMode(ReadInt(m_pictureContainer, kPictureModeRecord, 0)));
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
    if (picture.rebuild)
        RebuildPicture();
}
