#pragma once
// Kind 2, "ableton_clip_sharing": clip control of Ableton Live; authorised, shuffled.
// The host application's link; this engine never creates or opens it, the library holds both
// roles all the same. Threads: as CInterprocessComms.
#include "hostlink/KindChannel.h"

class CAbletonClipControlInterprocessComms : public KindChannel {
public:
    CAbletonClipControlInterprocessComms() : KindChannel(2) {}

protected:
    void LayRoot() override;
    void AfterLayout() override;
};
