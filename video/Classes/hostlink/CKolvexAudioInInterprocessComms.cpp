/*
 * Lays out the root: an integer record, then one audio record.
 */
#include "hostlink/CKolvexAudioInInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

void CKolvexAudioInInterprocessComms::LayRoot() {
    AddRecord(1, 1, kTypeInt);
    AddRecord(256, 80000, kTypeAudio);
}
