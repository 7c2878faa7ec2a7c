/*
 * Stores the owning movie and the cache manager, neither of them owned, and destroys nothing.
 */
#include "playback/Decoder.h"

Decoder::Decoder(QFXMovie* movie, VideoBufferManager* manager) : movie_(movie), manager_(manager) {}

Decoder::~Decoder() = default;
