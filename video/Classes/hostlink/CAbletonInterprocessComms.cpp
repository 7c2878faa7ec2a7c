/*
 * Lays the whole kind 1 tree from the single kRoot table through Lay; the table holds a
 * kContainerType entry, ends with a kCloseContainer entry, and its last record is a ring entry
 * with count 251.
 */
#include "hostlink/CAbletonInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

namespace {
using E = KindChannel::LayoutEntry;
constexpr E kRoot[] = {
    {32, 1, kTypeInt},        {64, 1, kTypeInt},
    {256, 1, kContainerType}, {257, 1, kTypeIntOrBool},
    {272, 1, kTypeInt},       {273, 50, kTypeString},
    {274, 2, kTypeDouble},    {275, 1, kTypeInt},
    {276, 1, kTypeInt},       {513, 2, kTypeDouble},
    {514, 1, kTypeIntOrBool}, {528, 2, kTypeDouble},
    {545, 2, kTypeDouble},    {546, 2, kTypeDouble},
    {768, 251, kTypeRing},    {0, 0, KindChannel::kCloseContainer},
};
}  // namespace

void CAbletonInterprocessComms::LayRoot() { Lay(kRoot); }
