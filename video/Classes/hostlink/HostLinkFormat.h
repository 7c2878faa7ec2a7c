#pragma once
// Words, tags and status codes of the shared block that both processes rely on. Every number
// here is part of the wire format: changing one breaks the peer.
#include <cstddef>
#include <cstdint>

namespace hostlink {

// Record layout: a leaf is {id, length, payload..., tag}, a container {id, length, instance,
// children..., terminator}; lengths count words including the record's own header and tail.
constexpr uint32_t kTerminator = 0xFFFFFFFFu;
constexpr uint32_t kContainerType = 0xFFFFFFFFu;  // builder nodes mark containers this way
constexpr uint32_t kLeafOverhead = 3;             // id, length, tag
constexpr uint32_t kContainerOverhead = 4;        // id, length, instance, terminator

// Root container ids: kinds 0-4, kinds 5-8.
constexpr uint32_t kRootIdVideo = 0x5E7A70u;
constexpr uint32_t kRootIdAudio = 0x5EFF70u;

// Type tags (there is no 265).
constexpr uint32_t kTypeDouble = 257;
constexpr uint32_t kTypeRaw = 258;
constexpr uint32_t kTypeInt = 259;
constexpr uint32_t kTypeU32 = 260;
constexpr uint32_t kTypeWord = 261;
constexpr uint32_t kTypeIntOrBool = 262;
constexpr uint32_t kTypeString = 263;
constexpr uint32_t kTypeRing = 264;
constexpr uint32_t kTypeImage = 266;
constexpr uint32_t kTypeAudio = 267;
constexpr uint32_t kTypeList = 268;

// Control area behind the tree, offsets in words from its start.
constexpr uint32_t kControlWords = 73;
constexpr uint32_t kCtlPeerConnected = 0;
constexpr uint32_t kCtlCreatorChallenge = 4;
constexpr uint32_t kCtlCreatorResponse = 20;
constexpr uint32_t kCtlOpenerResponse = 36;
constexpr uint32_t kCtlOpenerChallenge = 52;
constexpr uint32_t kCtlHandshakeCounter = 68;
constexpr uint32_t kCtlAuthorised = 72;
constexpr uint32_t kHandshakeFieldBytes = 16;

constexpr size_t kChannelKeyBytes = 32;

// Status codes of the typed values.
constexpr int kStatusDone = 0;
constexpr int kStatusNullRecord = 256;
constexpr int kStatusWrongType = 257;
constexpr int kStatusTooLarge = 258;
constexpr int kStatusNullOutput = 259;
constexpr int kStatusPeerNotConnected = 260;
constexpr int kStatusNotAuthorised = 261;

}  // namespace hostlink
