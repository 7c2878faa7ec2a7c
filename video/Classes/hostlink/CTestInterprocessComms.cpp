/*
 * Lays out the root shared by both test kinds: two containers with id 256 and instances 1 and 2,
 * each laid from kPlayer, then kRest.
 */
#include "hostlink/CTestInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

namespace {
using E = KindChannel::LayoutEntry;
constexpr E kPlayer[] = {
    {257, 1, kTypeIntOrBool},
    {272, 1, kTypeInt},
    {273, 50, kTypeString},
    {304, 251, kTypeRing},
};
// kRest opens container 512 and closes it after two records; the flags, audio record and ring that
// follow sit at root level.
constexpr E kRest[] = {
    {512, 1, kContainerType}, {257, 1, kTypeIntOrBool},
    {272, 1, kTypeInt},       {0, 0, KindChannel::kCloseContainer},
    {769, 1, kTypeIntOrBool}, {770, 1, kTypeIntOrBool},
    {771, 1, kTypeIntOrBool}, {1280, 120000, kTypeAudio},
    {5376, 251, kTypeRing},
};
}  // namespace

void CTestInterprocessComms::LayRoot() {
    for (uint32_t instance = 1; instance <= 2; ++instance) {
        BeginContainer(256, instance);
        Lay(kPlayer);
        EndContainer();
    }
    Lay(kRest);
}
