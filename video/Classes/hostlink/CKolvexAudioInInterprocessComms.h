#pragma once
// Kind 5, "kxtain_sharing": one audio stream into the host.
// The host application's link; this engine never creates or opens it, the library holds both
// roles all the same. Threads: as CInterprocessComms.
#include "hostlink/KindChannel.h"

class CKolvexAudioInInterprocessComms : public KindChannel {
public:
    CKolvexAudioInInterprocessComms() : KindChannel(5) {}

protected:
    void LayRoot() override;
};
