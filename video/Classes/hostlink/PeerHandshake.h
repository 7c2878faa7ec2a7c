#pragma once
// The challenge exchange that keeps a channel of the authorising kinds authorised. The channel
// only steps it (active mode) or asks whether it is still valid (passive mode); the exchange
// itself lives in a subclass, made by the channel's MakeHandshake.
// Threads: any; implementations serialise their own callers.
class PeerHandshake {
public:
    enum Role { kCreator = 0, kOpener = 1 };
    virtual ~PeerHandshake() = default;
    virtual bool Step() = 0;     // active step
    virtual bool IsValid() = 0;  // passive check
};
