#include "hostlink/CKolvexToOrvantaInterprocessComms.h"

#include "hostlink/HostLinkFormat.h"

using namespace hostlink;

namespace {

using E = KindChannel::LayoutEntry;
constexpr uint32_t kOpen = kContainerType;
constexpr uint32_t kClose = KindChannel::kCloseContainer;
constexpr uint32_t kRing = CKolvexToOrvantaInterprocessComms::kUnitRing;

constexpr E kRoot[] = {
    {16, 2, kTypeU32},
    {32, 1, kTypeInt},
    {1536, 1, kOpen},
    {1553, 16, kTypeString},
    {1554, 1, kTypeInt},
    {1555, 1, kTypeInt},
    {1556, 1, kTypeInt},
    {1557, 1, kTypeInt},
    {1568, 2, kTypeDouble},
    {1558, 2, kTypeDouble},
    {1559, 2, kTypeDouble},
    {1560, 1, kTypeInt},
    {1561, 256, kTypeString},
    {1616, 256, kTypeRing},
    {0, 0, kClose},
    {1792, 1, kOpen},
    {1809, 2, kTypeDouble},
    {1810, 2, kTypeDouble},
    {1811, 1, kTypeInt},
    {1813, 2, kTypeDouble},
    {1812, 512, kTypeString},
    {1872, 512, kTypeRing},
    {0, 0, kClose},
};

constexpr E kOutputEntries[] = {
    {81, 1, kTypeInt},   {kRing, 256, kTypeRing}, {1281, 1, kTypeInt}, {1282, 1, kTypeInt},
    {1283, 1, kTypeInt}, {1288, 1, kTypeInt},     {1296, 1, kTypeInt}, {1297, 1, kTypeInt},
    {1298, 1, kTypeInt}, {1312, 1, kTypeInt},     {1313, 1, kTypeInt}, {1314, 1, kTypeInt},
    {1315, 1, kTypeInt}, {1316, 1, kTypeInt},     {1317, 1, kTypeInt}, {1328, 1, kTypeInt},
    {1329, 1, kTypeInt}, {1360, 1, kTypeInt},
};

constexpr E kMovieEntries[] = {
    {81, 1, kTypeInt},      {kRing, 512, kTypeRing},   {261, 1, kTypeInt},
    {273, 2, kTypeDouble},  {274, 2, kTypeDouble},     {275, 2, kTypeDouble},
    {276, 2, kTypeDouble},  {277, 2, kTypeDouble},     {278, 2, kTypeDouble},
    {304, 50, kTypeString}, {305, 50, kTypeString},    {306, 50, kTypeString},
    {307, 50, kTypeString}, {308, 256, kTypeString},   {309, 256, kTypeString},
    {320, 1, kTypeInt},     {321, 1, kTypeInt},        {336, 1, kTypeInt},
    {337, 1, kTypeInt},     {352, 1, kTypeInt},        {512, 1, kOpen},
    {528, 2, kTypeDouble},  {529, 2, kTypeDouble},     {530, 2, kTypeDouble},
    {531, 8, kTypeRaw},     {532, 1, kTypeInt},        {533, 1, kTypeInt},
    {534, 2, kTypeDouble},  {545, 2, kTypeDouble},     {546, 2, kTypeDouble},
    {547, 2, kTypeDouble},  {548, 2, kTypeDouble},     {549, 2, kTypeDouble},
    {0, 0, kClose},         {592, 1, kTypeInt},
};

// The second 801 and 82 are never reached by a search (the first of an id wins); the host
// lays them out all the same, so the container's size stays what the host's peers expect.
constexpr E kEffectEntries[] = {
    {81, 1, kTypeInt},     {kRing, 256, kTypeRing}, {769, 1, kTypeInt},    {784, 1, kTypeInt},
    {785, 1, kTypeInt},    {800, 2, kTypeDouble},   {801, 2, kTypeDouble}, {802, 2, kTypeDouble},
    {803, 2, kTypeDouble}, {804, 2, kTypeDouble},   {816, 2, kTypeDouble}, {801, 2, kTypeDouble},
    {kRing, 256, kTypeRing},
};

constexpr E kFaderEntries[] = {
    {81, 1, kTypeInt},     {kRing, 256, kTypeRing}, {1025, 1, kTypeInt},    {1026, 1, kTypeInt},
    {1040, 1, kTypeInt},   {1056, 2, kTypeDouble},  {1057, 2, kTypeDouble}, {1058, 2, kTypeDouble},
};

}  // namespace

void CKolvexToOrvantaInterprocessComms::LayRoot() {
    unitCounter_ = 0;
    Lay(kRoot);
}

RecordNode* CKolvexToOrvantaInterprocessComms::AddOutputUnit() {
    if (!IsLayoutOpen() || unitCounter_ != 0) return nullptr;
    RecordNode* node = AddUnitContainer(kOutputUnitContainer, 0, kOutputEntries);
    if (node) unitCounter_ = 1;
    return node;
}

RecordNode* CKolvexToOrvantaInterprocessComms::AddUnit(uint32_t unitType, RecordNode* parent, uint32_t childId) {
    if (!IsLayoutOpen() || unitCounter_ < 1) return nullptr;
    std::span<const LayoutEntry> entries;
    switch (unitType) {
        case kMovieUnit: entries = kMovieEntries; break;
        case kEffectUnit: entries = kEffectEntries; break;
        case kFaderUnit: entries = kFaderEntries; break;
        default: ++unitCounter_; return nullptr;  // an unknown unit still uses up its instance
    }
    const uint32_t instance = static_cast<uint32_t>(unitCounter_);
    RecordNode* node = AddUnitContainer(unitType, instance, entries);
    if (!node) return nullptr;
    // The parent's record names its input unit.
    if (IsUnitNode(parent)) {
        if (RecordNode* child = FindChildNode(parent, childId); child && !child->IsContainer())
            child->value = instance;
    }
    ++unitCounter_;
    return node;
}

bool CKolvexToOrvantaInterprocessComms::IsUnitNode(const RecordNode* node) const {
    const RecordNode* root = LayoutRoot();
    if (!node || !root) return false;
    for (const auto& child : root->children)
        if (child.get() == node) return child->IsContainer();
    return false;
}

uint32_t CKolvexToOrvantaInterprocessComms::UnitNumber(const RecordNode* node) const {
    return IsUnitNode(node) ? node->value : 0;
}
