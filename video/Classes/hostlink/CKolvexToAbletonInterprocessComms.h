#pragma once
// Kind 0, "kxta_sharing": the host to Ableton Live; authorised, shuffled.
// The host application's link; this engine never creates or opens it, the library holds both
// roles all the same. Threads: as CInterprocessComms.
#include "hostlink/KindChannel.h"

class CKolvexToAbletonInterprocessComms : public KindChannel {
public:
    CKolvexToAbletonInterprocessComms() : KindChannel(0) {}

protected:
    void LayRoot() override;
};
