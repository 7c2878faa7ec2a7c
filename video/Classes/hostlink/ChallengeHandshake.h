#pragma once
// The challenge exchange of the authorising kinds (0-2) in the control area: four 16-byte
// fields (creator challenge, creator response, opener response, opener challenge) and the
// step counter. A side answers the other's challenge P with MD5(P | own new challenge | key)
// and checks the other's answer against MD5(own challenge | other's challenge | key), so the
// 32-byte key never travels. The sides take turns: each steps after seeing the counter move,
// at most once every 5 s; validity lapses 30 s after the last success.
//
// Sound where the exchange was loose: a wrong answer fails the step at once (each side's first
// step excepted: there is no answer yet) while the step still re-challenges and moves the
// counter, so an honest peer recovers at the next turn; challenges are 16 bytes from the
// system's random source; the counter is an atomic add; time is 64-bit monotonic.
//
// Threads: any; Step, IsValid and the destructor serialise on the handshake's own mutex.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "hostlink/BlockView.h"
#include "hostlink/CInterprocessComms.h"
#include "hostlink/PeerHandshake.h"

class ChallengeHandshake : public PeerHandshake {
public:
    using Digest = std::array<uint8_t, hostlink::kHandshakeFieldBytes>;
    using Clock = std::function<uint64_t()>;     // monotonic milliseconds
    static constexpr uint64_t kQuietMs = 5000;   // no step sooner after a success
    static constexpr uint64_t kLapseMs = 30000;  // validity without a success

    // `controlWord`: the first word of the control area in `view`. Without a clock, the
    // system's monotonic clock.
    ChallengeHandshake(Role role, const BlockView& view, uint64_t controlWord,
                       const ChannelKey& key, Clock clock = {});
    ~ChallengeHandshake() override;  // clears this side's two fields and steps the counter

    bool Step() override;
    bool IsValid() override;

    static Digest Md5(const uint8_t* first, const uint8_t* second, const ChannelKey& key);
    static uint64_t MonotonicMs();

private:
    bool HasFields() const;
    Digest Field(uint32_t word) const;
    void SetField(uint32_t word, const Digest& value) const;
    // The steps of an answer; false when the fields are missing (nothing changes) or the
    // peer's answer is wrong (the rest of the step runs all the same).
    bool AnswerStep();
    void ReChallenge();
    void NewChallenge();
    uint32_t BumpCounter();

    const Role role_;
    BlockView view_;
    const uint64_t control_;
    const ChannelKey key_;
    const Clock clock_;

    std::mutex mutex_;  // guards everything below
    bool firstStep_ = true;
    uint32_t lastCounter_ = 0;
    bool clockSet_ = false;
    uint64_t lastSuccessMs_ = 0;
    bool valid_ = false;
    Digest own_{};
};
