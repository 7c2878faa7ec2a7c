#pragma once
// The ids both processes agree on: channel kinds, the version records, the record, container
// and ring ids of the host's block (kind 3) and of the engine's block (kind 4), and the deck
// data keys. Each number lives here once; layout tables, units, tools and tests use the names.
// A changed value breaks the peer.
//
// Constants only: this header includes nothing and needs no library, so any part of the
// engine may name a wire id through it.
// Threads: any.
#include <cstdint>

namespace hostlink::wire {

// ---- Channel kinds -------------------------------------------------------------------------

constexpr int kKolvexToAbletonKind = 0;
constexpr int kAbletonKind = 1;
constexpr int kAbletonClipControlKind = 2;
constexpr int kHostKind = 3;    // "kxtv_sharing": the host creates it, the engine opens it
constexpr int kEngineKind = 4;  // "orvanta_sharing": the engine creates it, the host opens it
constexpr int kAudioInKind = 5;
constexpr int kAudioOutKind = 6;
constexpr int kTestAKind = 7;
constexpr int kTestBKind = 8;

// ---- Version records (a child of the root, written once the layout is complete) -----------

constexpr uint32_t kVersionRecord = 0x592117;       // kinds 0-4, 7, 8
constexpr uint32_t kAudioVersionRecord = 0x1AAA17;  // kinds 5, 6
constexpr int32_t kHostLayoutVersion = 768;
constexpr int32_t kEngineLayoutVersion = 272;

// ---- Records every unit container shares (both blocks) -------------------------------------

constexpr uint32_t kPreviewEdgeRecord = 81;  // host: edge of the preview asked for, 0 for none
constexpr uint32_t kUnitRing = 82;           // host: request ring; engine: reply ring
constexpr uint32_t kUnitRingWords = 256;     // every unit ring but the host's deck ring
constexpr uint32_t kDeckRingWords = 512;

// ---- Audio streams (type-267 records) -----------------------------------------------------

constexpr uint32_t kAudioStreamRecord = 256;       // kinds 5, 6: root child, 80,000 payload words
constexpr uint32_t kTestAudioStreamRecord = 1280;  // kinds 7, 8: root child, 120,000 payload words

// ---- Host's block (kind 3) -----------------------------------------------------------------

// Root records besides the version.
constexpr uint32_t kHostRootPairRecord = 16;  // two words
constexpr uint32_t kHostRootIntRecord = 32;

// Unit containers; the id is also the unit type the host lays out.
constexpr uint32_t kDeckContainer = 256;
constexpr uint32_t kEffectContainer = 768;
constexpr uint32_t kFaderContainer = 1024;
constexpr uint32_t kOutputContainer = 1280;
constexpr uint32_t kOutputInstance = 0;

// Deck container 256.
constexpr uint32_t kDeckRecord = 261;
constexpr uint32_t kDeckNeedlePositionRecord = 273;
constexpr uint32_t kDeckNeedleVelocityRecord = 274;
constexpr uint32_t kDeckSongPositionRecord = 275;
constexpr uint32_t kDeckSongPositionInBarsRecord = 276;
constexpr uint32_t kDeckSongLengthRecord = 277;
constexpr uint32_t kDeckOutputGainRecord = 278;
constexpr uint32_t kDeckNameRecord = 304;
constexpr uint32_t kDeckAlbumRecord = 305;
constexpr uint32_t kDeckArtistRecord = 306;
constexpr uint32_t kDeckGenreRecord = 307;
constexpr uint32_t kDeckSongPathRecord = 308;
constexpr uint32_t kDeckPathRecord = 309;  // the video file to load
constexpr uint32_t kDeckRecord320 = 320;   // laid out, not read
constexpr uint32_t kDeckBufferBudgetRecord = 321;
constexpr uint32_t kDeckAspectModeRecord = 336;
constexpr uint32_t kDeckTextureModeRecord = 337;
constexpr uint32_t kDeckYUVModeRecord = 352;
constexpr uint32_t kDeckScratchingRecord = 592;
constexpr uint32_t kDeckShortTextWords = 50;  // name, album, artist, genre
constexpr uint32_t kDeckPathWords = 256;      // song path, path
// The deck's nested container 512, instance 1.
constexpr uint32_t kDeckNestedContainer = 512;
constexpr uint32_t kDeckNestedInstance = 1;
constexpr uint32_t kDeckPitchedBpmRecord = 528;
constexpr uint32_t kDeckBpmRecord = 529;
constexpr uint32_t kDeckOutputLevelRecord = 530;
constexpr uint32_t kDeckSpectrumRecord = 531;  // eight floats
constexpr uint32_t kDeckRecord532 = 532;       // laid out, not read
constexpr uint32_t kDeckOnBeatRecord = 533;
constexpr uint32_t kDeckFirstCueRecord = 534;
constexpr uint32_t kDeckInputGainRecord = 545;
constexpr uint32_t kDeckPanRecord = 546;
constexpr uint32_t kDeckLowEQRecord = 547;
constexpr uint32_t kDeckMidEQRecord = 548;
constexpr uint32_t kDeckHighEQRecord = 549;
constexpr uint32_t kDeckSpectrumWords = 8;

// Effect container 768.
constexpr uint32_t kEffectInputRecord = 769;
constexpr uint32_t kEffectIdRecord = 784;
constexpr uint32_t kEffectBypassRecord = 785;
constexpr uint32_t kEffectValueRecord = 800;
constexpr uint32_t kEffectParameter1Record = 801;  // 801-804: parameters 1-4
constexpr uint32_t kEffectParameter2Record = 802;
constexpr uint32_t kEffectParameter3Record = 803;
constexpr uint32_t kEffectParameter4Record = 804;
constexpr uint32_t kEffectTempoRecord = 816;

// Fader container 1024.
constexpr uint32_t kFaderInputARecord = 1025;
constexpr uint32_t kFaderInputBRecord = 1026;
constexpr uint32_t kFaderTransitionIdRecord = 1040;
constexpr uint32_t kFaderUpfaderARecord = 1056;
constexpr uint32_t kFaderUpfaderBRecord = 1057;
constexpr uint32_t kFaderCrossfaderRecord = 1058;

// Output container 1280, instance 0.
constexpr uint32_t kOutputInputRecord = 1281;
constexpr uint32_t kOutputRecord1282 = 1282;  // 1282, 1283, 1288: laid out, not read
constexpr uint32_t kOutputRecord1283 = 1283;
constexpr uint32_t kOutputRecord1288 = 1288;
constexpr uint32_t kOutputAspectRecord = 1296;
constexpr uint32_t kOutputPreviewLayoutRecord = 1297;
constexpr uint32_t kOutputVSyncRecord = 1298;
constexpr uint32_t kOutputRenderWidthRecord = 1312;
constexpr uint32_t kOutputRenderHeightRecord = 1313;
constexpr uint32_t kOutputWindowXRecord = 1314;
constexpr uint32_t kOutputWindowYRecord = 1315;
constexpr uint32_t kOutputWindowWidthRecord = 1316;
constexpr uint32_t kOutputWindowHeightRecord = 1317;
constexpr uint32_t kOutputFullscreenRecord = 1328;
constexpr uint32_t kOutputMonitorRecord = 1329;
constexpr uint32_t kOutputShowBarsRecord = 1360;

// Overlay containers (root children, instance 1): text 1536, picture 1792.
constexpr uint32_t kOverlayInstance = 1;
constexpr uint32_t kTextOverlayContainer = 1536;
constexpr uint32_t kTextFaceRecord = 1553;
constexpr uint32_t kTextSizeRecord = 1554;
constexpr uint32_t kTextColourRecord = 1555;
constexpr uint32_t kTextStyleRecord = 1556;
constexpr uint32_t kTextWeightRecord = 1557;
constexpr uint32_t kTextXRecord = 1558;
constexpr uint32_t kTextYRecord = 1559;
constexpr uint32_t kTextModeRecord = 1560;
constexpr uint32_t kTextRecord = 1561;
constexpr uint32_t kTextAlphaRecord = 1568;
constexpr uint32_t kTextRing = 1616;
constexpr uint32_t kTextFaceWords = 16;
constexpr uint32_t kTextWords = 256;
constexpr uint32_t kTextRingWords = 256;
constexpr uint32_t kPictureOverlayContainer = 1792;
constexpr uint32_t kPictureXRecord = 1809;
constexpr uint32_t kPictureYRecord = 1810;
constexpr uint32_t kPictureModeRecord = 1811;
constexpr uint32_t kPicturePathRecord = 1812;
constexpr uint32_t kPictureAlphaRecord = 1813;
constexpr uint32_t kPictureRing = 1872;
constexpr uint32_t kPicturePathWords = 512;
constexpr uint32_t kPictureRingWords = 512;

// ---- Engine's block (kind 4) ---------------------------------------------------------------

// Root records besides the version.
constexpr uint32_t kEngineRootIntRecord = 1024;
constexpr uint32_t kEngineEffectListRecord = 1280;
constexpr uint32_t kEngineEffectListWords = 8192;
constexpr uint32_t kEngineEffectRing = 1281;
constexpr uint32_t kEngineEffectRingWords = 512;
constexpr uint32_t kEngineTextEffectIdRecord = 1536;     // id of the overlay's text effect
constexpr uint32_t kEnginePictureEffectIdRecord = 1792;  // id of the overlay's picture effect

// One item of the effect list: container 1296 and its five records, in this order.
constexpr uint32_t kEffectItemContainer = 1296;
constexpr uint32_t kEffectItemIdRecord = 1297;
constexpr uint32_t kEffectItemCategoryRecord = 1298;
constexpr uint32_t kEffectItemNameRecord = 1299;
constexpr uint32_t kEffectItemClassRecord = 1300;
constexpr uint32_t kEffectItemDefaultRecord = 1301;

// Preview container 256 (instance = the unit's).
constexpr uint32_t kPreviewContainer = 256;
constexpr uint32_t kPreviewFrameRecord = 257;
constexpr uint32_t kPreviewRateRecord = 272;
constexpr uint32_t kPreviewAspectRecord = 288;

// A deck's reply container 512 (instance = the deck's), with ring 82.
constexpr uint32_t kDeckReplyContainer = 512;
constexpr uint32_t kDeckOpenReply = 513;
constexpr uint32_t kDeckWidthReply = 528;
constexpr uint32_t kDeckHeightReply = 529;
constexpr uint32_t kDeckSourceModeReply = 530;
constexpr uint32_t kDeckBufferCountReply = 544;
constexpr uint32_t kDeckMissCountReply = 560;
constexpr uint32_t kDeckMissDistanceReply = 576;

// The output unit's reply container 768 (instance 0), with ring 82.
constexpr uint32_t kOutputReplyContainer = 768;
constexpr uint32_t kOutputFrameRateReply = 784;
constexpr uint32_t kOutputWidthReply = 800;
constexpr uint32_t kOutputHeightReply = 801;
constexpr uint32_t kOutputXReply = 802;
constexpr uint32_t kOutputYReply = 803;
constexpr uint32_t kOutputMonitorReply = 816;
constexpr uint32_t kOutputFullscreenReply = 832;
constexpr uint32_t kOutputVisibleReply = 848;

// ---- Deck data keys ------------------------------------------------------------------------
// Keys of a deck's data store ("kQFX_KolvexData" + name); the other deck's value of key k is
// kSecondaryKeyPrefix + k (4096-4126: the cross-fader has no secondary form).

constexpr int32_t kKeyDeck = 0;
constexpr int32_t kKeyNeedlePosition = 1;
constexpr int32_t kKeyNeedleVelocity = 2;
constexpr int32_t kKeySongBPM = 3;
constexpr int32_t kKeySongPitchedBPM = 4;
constexpr int32_t kKeySongLength = 5;
constexpr int32_t kKeySongFirstCue = 6;
constexpr int32_t kKeyName = 7;
constexpr int32_t kKeyAlbum = 8;
constexpr int32_t kKeyArtist = 9;
constexpr int32_t kKeyGenre = 10;
constexpr int32_t kKeyPath = 11;
constexpr int32_t kKeySongPath = 12;
constexpr int32_t kKeyNumSongsLoaded = 13;
constexpr int32_t kKeySongPosition = 14;
constexpr int32_t kKeySongPositionInBars = 15;
constexpr int32_t kKeyOutputGain = 16;
constexpr int32_t kKeyOutputLevel = 17;
constexpr int32_t kKeyOutputFFTBins = 18;
constexpr int32_t kKeyOutputNumFFTBins = 19;
constexpr int32_t kKeyOutputFFTBinsLowFour = 20;
constexpr int32_t kKeyOutputFFTBinsHighFour = 21;
constexpr int32_t kKeyOutputLMHBins = 22;
constexpr int32_t kKeyOutputIsOnBeat = 23;
constexpr int32_t kKeyOutputIsScratching = 24;
constexpr int32_t kKeyInputGainControl = 25;
constexpr int32_t kKeyPanControl = 26;
constexpr int32_t kKeyLowEQControl = 27;
constexpr int32_t kKeyMidEQControl = 28;
constexpr int32_t kKeyHighEQControl = 29;
constexpr int32_t kKeyUpfader = 30;
constexpr int32_t kKeyXFader = 31;
constexpr int32_t kKeyCount = 32;
constexpr int32_t kSecondaryKeyPrefix = 4096;

}  // namespace hostlink::wire
