/*
 * Lays out this kind's root from one fixed table: an integer, then one container of flag, double,
 * ring and integer records, then a ring and two integers at root level.
 */
#include "hostlink/CKolvexToAbletonInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

namespace {
using E = KindChannel::LayoutEntry;
// Entries are laid in table order. The kCloseContainer entry ends the container opened by the 1280
// entry, so every entry after it is a root child.
constexpr E kRoot[] = {
    {32, 1, kTypeInt},         {1280, 1, kContainerType},
    {1281, 1, kTypeIntOrBool}, {1282, 2, kTypeDouble},
    {1283, 1024, kTypeRing},   {1284, 2, kTypeDouble},
    {1285, 2, kTypeDouble},    {1297, 2, kTypeDouble},
    {1298, 2, kTypeDouble},    {1302, 2, kTypeDouble},
    {1303, 2, kTypeDouble},    {1306, 1, kTypeInt},
    {1286, 1, kTypeIntOrBool}, {0, 0, KindChannel::kCloseContainer},
    {1360, 1024, kTypeRing},   {1376, 1, kTypeInt},
    {1377, 1, kTypeInt},
};
}  // namespace

void CKolvexToAbletonInterprocessComms::LayRoot() { Lay(kRoot); }
