/*
 * Lays out the root: four integer records, then five audio records of one size.
 */
#include "hostlink/CKolvexAudioOutInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

void CKolvexAudioOutInterprocessComms::LayRoot() {
    Ints({1, 16, 18, 21});
    Leaves({256, 512, 768, 1024, 1280}, 80000, kTypeAudio);
}
