#pragma once
// Kinds 7 and 8, "testa_sharing" and "testb_sharing": test channels of one class, told apart
// by the constructor's argument (0: kind 7, 1: kind 8); shuffled, without authorisation.
// This engine never creates or opens them. Threads: as CInterprocessComms.
#include "hostlink/KindChannel.h"

class CTestInterprocessComms : public KindChannel {
public:
    explicit CTestInterprocessComms(int which) : KindChannel(which == 0 ? 7 : 8) {}

protected:
    void LayRoot() override;
};
