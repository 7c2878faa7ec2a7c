#pragma once
// Kind 1, "ableton_sharing": Ableton Live to the host; authorised, shuffled.
// The host application's link; this engine never creates or opens it, the library holds both
// roles all the same. Threads: as CInterprocessComms.
#include "hostlink/KindChannel.h"

class CAbletonInterprocessComms : public KindChannel {
public:
    CAbletonInterprocessComms() : KindChannel(1) {}

protected:
    void LayRoot() override;
};
