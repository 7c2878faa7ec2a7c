#pragma once
// Kind 6, "kxtaout_sharing": five audio streams out of the host.
// The host application's link; this engine never creates or opens it, the library holds both
// roles all the same. Threads: as CInterprocessComms.
#include "hostlink/KindChannel.h"

class CKolvexAudioOutInterprocessComms : public KindChannel {
public:
    CKolvexAudioOutInterprocessComms() : KindChannel(6) {}

protected:
    void LayRoot() override;
};
