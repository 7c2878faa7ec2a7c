#include "hostlink/ChallengeHandshake.h"

#include <nettle/md5.h>
#include <nettle/memops.h>
#include <sys/random.h>

#include <cerrno>
#include <ctime>

using namespace hostlink;

namespace {

// This side's challenge and response fields, and the peer's.
struct Fields {
    uint32_t ownChallenge, ownResponse, peerChallenge, peerResponse;
};

Fields FieldsOf(PeerHandshake::Role role) {
    if (role == PeerHandshake::kCreator)
        return {kCtlCreatorChallenge, kCtlCreatorResponse, kCtlOpenerChallenge, kCtlOpenerResponse};
    return {kCtlOpenerChallenge, kCtlOpenerResponse, kCtlCreatorChallenge, kCtlCreatorResponse};
}

}  // namespace

ChallengeHandshake::ChallengeHandshake(Role role, const BlockView& view, uint64_t controlWord,
                                       const ChannelKey& key, Clock clock)
    : role_(role),
      view_(view),
      control_(controlWord),
      key_(key),
      clock_(clock ? std::move(clock) : MonotonicMs) {
    // One below the counter, so that the first step always answers.
    lastCounter_ = view_.LoadAcquire(control_ + kCtlHandshakeCounter) - 1;
}

ChallengeHandshake::~ChallengeHandshake() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!HasFields()) return;
    const Fields f = FieldsOf(role_);
    SetField(f.ownChallenge, Digest{});
    SetField(f.ownResponse, Digest{});
    BumpCounter();  // the peer answers at its next step
}

uint64_t ChallengeHandshake::MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

ChallengeHandshake::Digest ChallengeHandshake::Md5(const uint8_t* first, const uint8_t* second,
                                                   const ChannelKey& key) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, kHandshakeFieldBytes, first);
    md5_update(&ctx, kHandshakeFieldBytes, second);
    md5_update(&ctx, key.size(), key.data());
    Digest out{};
    md5_digest(&ctx, out.size(), out.data());
    return out;
}

bool ChallengeHandshake::HasFields() const {
    return view_.IsValid() && view_.IsWritable() && view_.HasWords(control_, kControlWords);
}

ChallengeHandshake::Digest ChallengeHandshake::Field(uint32_t word) const {
    Digest d{};
    view_.ReadBytes((control_ + word) * 4, d.data(), d.size());
    return d;
}

void ChallengeHandshake::SetField(uint32_t word, const Digest& value) const {
    view_.WriteBytes((control_ + word) * 4, value.data(), value.size());
}

uint32_t ChallengeHandshake::BumpCounter() {
    // Both processes step this word: an atomic add loses no step to the other's.
    return view_.AddAcqRel(control_ + kCtlHandshakeCounter, 1);
}

void ChallengeHandshake::NewChallenge() {
    // Never the process's rand(): 16 bytes nobody can guess or repeat.
    size_t got = 0;
    while (got < own_.size()) {
        const ssize_t n = getrandom(own_.data() + got, own_.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < own_.size()) {
        // No random source at all: a digest of the clock and the old challenge still changes.
        const uint64_t now = clock_();
        Digest seed{};
        for (size_t i = 0; i < sizeof now; ++i) seed[i] = static_cast<uint8_t>(now >> (8 * i));
        own_ = Md5(seed.data(), own_.data(), key_);
    }
    SetField(FieldsOf(role_).ownChallenge, own_);
}

bool ChallengeHandshake::AnswerStep() {
    if (!HasFields()) return false;
    const Fields f = FieldsOf(role_);
    // The peer answered our challenge with its own new one mixed in; nothing to check before
    // this side's first answer.
    bool verified = true;
    if (!firstStep_) {
        const Digest expected = Md5(own_.data(), Field(f.peerChallenge).data(), key_);
        const Digest response = Field(f.peerResponse);
        verified = memeql_sec(expected.data(), response.data(), expected.size()) != 0;
    }
    NewChallenge();
    // The creator's first step has no opener challenge to answer yet.
    if (role_ == kOpener || !firstStep_)
        SetField(f.ownResponse, Md5(Field(f.peerChallenge).data(), own_.data(), key_));
    firstStep_ = false;
    lastCounter_ = BumpCounter();
    return verified;
}

void ChallengeHandshake::ReChallenge() {
    if (!HasFields()) return;
    NewChallenge();
    lastCounter_ = BumpCounter();
}

bool ChallengeHandshake::Step() {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t now = clock_();
    if (clockSet_ && now < lastSuccessMs_ + kQuietMs) return valid_;
    if (view_.LoadAcquire(control_ + kCtlHandshakeCounter) != lastCounter_) {
        if (AnswerStep()) {
            lastSuccessMs_ = now;
            clockSet_ = true;
            valid_ = true;
        } else {
            valid_ = false;
        }
        return valid_;
    }
    if (!clockSet_ || now > lastSuccessMs_ + kLapseMs) {
        ReChallenge();
        valid_ = false;
        // An answer may follow at once; the next re-challenge comes 25 s later.
        lastSuccessMs_ = now > kQuietMs ? now - kQuietMs : 0;
        clockSet_ = true;
        return false;
    }
    return valid_;
}

bool ChallengeHandshake::IsValid() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!clockSet_ || clock_() > lastSuccessMs_ + kLapseMs) valid_ = false;
    return valid_;
}
