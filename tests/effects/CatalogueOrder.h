#pragma once
// The built-in catalogue's ids in the order the entries are made: what the catalogue checks
// compare against. Threads: any (constants).

#include <vector>

#include "effects/EffectTypeFlags.h"

namespace tvtest {

inline const std::vector<EffectId> kBuiltInEffectOrder = {0x1100000, 0x1100001, 0x1100002,
                                                          0x1100003, 0x1100004, 0x1100005,
                                                          0x1100006, 0x1100008, 0x1100007};
inline const std::vector<EffectId> kBuiltInFaderOrder = {
    0x1000000, 0x1000001, 0x1000002, 0x1000003, 0x1000004, 0x1000005, 0x1000014, 0x100000f,
    0x1000013, 0x1000006, 0x1000007, 0x1000008, 0x1000009, 0x100000a, 0x100000b, 0x100000c,
    0x1000016, 0x1000017, 0x1000018, 0x1000019, 0x100000d, 0x100000e};

}  // namespace tvtest
