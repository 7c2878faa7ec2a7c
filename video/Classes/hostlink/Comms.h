#pragma once
// The host link's face: plain functions with integer handles and status codes. A channel
// handle is the kind + 4096 (0: failure); a ring, record list or image frame handle is the
// address of its record in the mapped block (null: failure).
//
// Calling order, creating side: CommsCreateChannel, the layout additions, CommsFinishLayout,
// then finds, value writes and object opens; CommsReleaseCreatedChannel at the end. Opening
// side: CommsOpenChannel, finds, value reads and object opens; CommsReleaseOpenedChannel.
//
// Threads: every function may be called from any thread. Creating, opening, releasing and
// destroying take the process-wide lock exclusively, everything else shares it; calls on one
// channel object, and calls on one ring, list or frame, are serialised (HandleTables).
//
// Status codes: the typed values answer 0 or 256-261 of the record tree, and -1 for an
// unknown handle, a null record, a failed channel check or (setters) the opening side. Object
// calls answer 1 for a null handle or output, 2 (lists, frames) or 4 (rings) for a handle not
// in its table or whose channel was lost, else the object's own codes.
#include <cstdint>

struct RecordNode;

constexpr int kCommsLibraryVersion = 272;

// ---- channels
int CommsCreateChannel(int kind);
int CommsOpenChannel(int kind);
void CommsReleaseCreatedChannel(int handle);
void CommsReleaseOpenedChannel(int handle);
void CommsDestroyAll();
// Tests: closes every channel and object whatever still refers to it (as at process exit) and
// forgets the channel keys and the handshake mode, so the next test starts as a fresh process.
void CommsResetForTest();
// Removes the names of the blocks this process created, taking no lock and unmapping nothing:
// only for a process about to exit without CommsDestroyAll (its orderly end is stuck).
void CommsUnlinkCreatedNamesForExit();
int CommsChannelStatus(int handle);      // 0, -1, -2, -3
int CommsChannelStatusFull(int handle);  // also -4 not authorised, -5 peer not authorised
int CommsPollAllChannels();
void CommsSetHandshakeMode(bool active);
// The 32-byte channel key of a kind (from the caller's settings), used by every later create or
// open of that kind in this process; false for a kind outside 0-8, a null key or another size.
bool CommsSetChannelKey(int kind, const void* key, uint32_t bytes);
int CommsLibraryVersion();

// Why the last CommsCreateChannel of a kind answered 0.
constexpr int kCommsCreateDone = 0;
constexpr int kCommsNameHeldByLiveCreator = 1;  // a running process of this user holds it
constexpr int kCommsNameHeldByOtherUser = 2;    // another user's object holds it
constexpr int kCommsCreateFailed = 3;           // shared memory refused (errno in *error)
int CommsCreateRefusal(int kind, int* error);

// Whether a channel's block still covers its mapping: 0 intact, 1 shrunk (someone truncated
// it: the channel counts as lost for good and its peer as not connected; record pointers
// already handed out stay safe to read, pages past the new end read 0), -1 no such channel.
// mappedBytes and nowBytes (may be null) receive the mapped size and the block's size now.
// One fstat; meant for once a frame, before the frame's reads.
int CommsCheckBlock(int handle, uint64_t* mappedBytes, uint64_t* nowBytes);

// ---- finds: a record pointer into the block, or null
uint32_t* CommsFindRecord(int handle, uint32_t id);
// The root container itself (block word 0), for walking the whole tree, and the tree's length
// in words as checked when the channel was opened (0 when it is not open): the words
// [root, root + length + 73) lie inside the mapping whatever the peer writes later.
uint32_t* CommsFindRoot(int handle);
uint32_t CommsTreeLength(int handle);
uint32_t* CommsFindRecordIn(int handle, uint32_t containerId, uint32_t instance, uint32_t id);
uint32_t* CommsFindChild(int handle, const uint32_t* container, uint32_t id);
uint32_t* CommsFindNested(int handle, const uint32_t* container, uint32_t childContainerId,
                          uint32_t instance, uint32_t id);
uint32_t* CommsFindContainer(int handle, uint32_t id, uint32_t instance);
uint32_t* CommsFindContainerIn(int handle, const uint32_t* parent, uint32_t id, uint32_t instance);

// ---- values
uint32_t* CommsRecordData(int handle, const uint32_t* record);
int CommsGetInt(int handle, const uint32_t* record, int32_t* out);
int CommsGetU32(int handle, const uint32_t* record, uint32_t* out);
int CommsGetDouble(int handle, const uint32_t* record, double* out);
int CommsGetBytes(int handle, const uint32_t* record, void* buffer, uint32_t* count);
int CommsSetInt(int handle, uint32_t* record, int32_t value);
int CommsSetU32(int handle, uint32_t* record, uint32_t value);
int CommsSetDouble(int handle, uint32_t* record, double value);
int CommsSetBytes(int handle, uint32_t* record, const void* bytes, uint32_t count);

// ---- rings
uint32_t* CommsOpenRing(int handle, uint32_t* record);
uint32_t* CommsOpenRingPair(int handle, uint32_t* positionRecord, uint32_t* dataRecord);
int CommsCloseRing(uint32_t* ring);
int CommsWriteMessage(uint32_t* ring, uint32_t a, uint32_t b, uint32_t c, uint32_t length,
                      const void* body);
// body: see MessageRing::Read (copy mode: *body is the caller's buffer of *length bytes;
// allocate mode: *body receives a malloc'd buffer). a, b, c and length must be given.
int CommsReadMessage(uint32_t* ring, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* length,
                     void** body, bool allocate);
int CommsPeekMessage(uint32_t* ring, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* length,
                     void** body, bool allocate);
struct CommsMessage {
    int status;
    uint32_t a, b, c;
    uint32_t length;
    void* body;  // allocate mode: the caller's to free (std::free); otherwise null
};
CommsMessage CommsReadMessageResult(uint32_t* ring, bool allocate);

// ---- record lists
uint32_t* CommsOpenRecordList(int handle, uint32_t* record);
int CommsCloseRecordList(uint32_t* list);
int CommsRecordListCount(uint32_t* list, uint32_t* count);
uint32_t* CommsRecordListItem(uint32_t* list, uint32_t index);
RecordNode* CommsNewListItem(uint32_t* list, RecordNode* parent, uint32_t id, uint32_t type,
                             const void* data, uint32_t count);
int CommsAppendListItem(uint32_t* list, RecordNode* node, uint32_t* index);

// ---- image frames
uint32_t* CommsOpenImageFrame(int handle, uint32_t* record);
int CommsCloseImageFrame(uint32_t* frame);
// The pixels to fill in place and their capacity; 259 with none on the opening side.
int CommsImageFrameBuffer(uint32_t* frame, uint8_t** pixels, uint32_t* capacity);
int CommsSetImageFrameSize(uint32_t* frame, uint32_t width, uint32_t height,
                           uint32_t bytesPerPixel);
int CommsWriteImageFrame(uint32_t* frame, const void* pixels, uint32_t width, uint32_t height,
                         uint32_t bytesPerPixel);
int CommsReadImageFrame(uint32_t* frame, const uint8_t** pixels, uint32_t* width, uint32_t* height,
                        uint32_t* bytesPerPixel);

// ---- audio streams (type-267 records): 1 for a null handle, output or buffer and for a write
// of no frame, 2 for a handle not in its table or whose channel was lost, else AudioStream's
// codes. Reads, availability, start read and get format check the channel first.
uint32_t* CommsOpenAudioStream(int handle, uint32_t* record);
int CommsCloseAudioStream(uint32_t* stream);
int CommsWriteAudio(uint32_t* stream, const void* samples, uint32_t frames);
int CommsReadAudio(uint32_t* stream, uint32_t framesWanted, void* buffer, uint32_t* frames);
int CommsAudioAvailable(uint32_t* stream, uint32_t* frames);
int CommsStartAudioRead(uint32_t* stream, uint32_t* frames, uint32_t framesWanted);
int CommsSetAudioFormat(uint32_t* stream, uint32_t rate, uint32_t bits, uint32_t channels,
                        uint32_t latency);
// latency may be null.
int CommsGetAudioFormat(uint32_t* stream, uint32_t* rate, uint32_t* bits, uint32_t* channels,
                        uint32_t* latency);

// ---- layout additions: false (or null, 0) for a handle of another kind
// Kind 4, the engine's block.
bool CommsAddPreviewContainer(int handle, uint32_t instance, uint32_t width, uint32_t height);
bool CommsAddOutputUnitContainer(int handle, uint32_t instance);
bool CommsAddMovieUnitContainer(int handle, uint32_t instance);
// Kinds 3 and 4.
bool CommsFinishLayout(int handle);
// Kind 3, the host's block. Unit nodes are valid until CommsFinishLayout.
RecordNode* CommsAddHostOutputUnit(int handle);
RecordNode* CommsAddHostUnit(int handle, uint32_t unitType, RecordNode* parent, uint32_t childId);
uint32_t CommsHostUnitNumber(int handle, const RecordNode* node);
