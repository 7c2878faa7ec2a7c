/*
 * Holds the effect catalogue and the process-wide registry of claimed effect ids. ClaimEffectId
 * keeps a wanted id when it is free and otherwise draws or steps to an unused one; claims persist
 * until ForgetEffectIdClaims. The lazily created singleton owns its prototypes and its publisher,
 * and it lists shared instances it does not own. LoadAll fills the prototypes in catalogue order
 * and publishes them through a publisher set beforehand. FindById then hands out clones of
 * prototypes, or shared instances as they are, and Release deletes only what is not shared.
 */
#include "effects/EffectLibrary.h"

#include <algorithm>
#include <random>
#include <set>

#include "effects/BuiltInCatalogue.h"
#include "effects/DescriptionLoader.h"
#include "effects/EffectLoadFlags.h"
#include "effects/EffectPublish.h"
#include "effects/QFXEffect.h"
#include "effects/QFXEffectFader.h"
#include "platform/DataFolders.h"

namespace {

EffectLibrary* gLibrary = nullptr;

// Fresh ids are drawn from 1-32767; beyond that range the draw would never end.
constexpr EffectId kRandMax = 32767;
constexpr EffectId kFreshIdModulus = 0xFFFFFF;

// Every id handed out by ClaimEffectId. The set is sorted, so the count within 1-32767 can be
// taken from a range.
std::set<EffectId>& ClaimedIds() {
    static std::set<EffectId> claimed;
    return claimed;
}

// A private generator: the process-wide rand() stays untouched for everyone else.
std::minstd_rand& IdGenerator() {
    // A fixed seed: the same sequence of claims gets the same fresh ids on each run.
    static std::minstd_rand generator(0x7E11u);
    return generator;
}

EffectId DrawFreshId() {
    // Draws from 0-32767; the caller rejects 0 and ids already taken.
    std::uniform_int_distribution<EffectId> draw(0, kRandMax);
    return draw(IdGenerator()) % kFreshIdModulus;
}

}  // namespace

EffectId ClaimEffectId(EffectId wanted) {
    std::set<EffectId>& claimed = ClaimedIds();
    EffectId id = wanted;
    // Example: a wanted 5 that is free is kept; asking for 5 again, or for 0, gets a fresh id.
    if (id == 0 || claimed.count(id)) {
        // With every id of 1-32767 taken the draw could not end; step past the range instead.
        const auto first = claimed.lower_bound(1);
        const auto end = claimed.upper_bound(kRandMax);
        // Counts the claimed ids within 1-32767. When all 32767 are taken, the first free id from
        // 32768 upward is used.
        if (static_cast<EffectId>(std::distance(first, end)) >= kRandMax) {
            id = kRandMax + 1;
            while (claimed.count(id)) ++id;
        } else {
            do {
                id = DrawFreshId();
            } while (id == 0 || claimed.count(id));
        }
    }
    // The id stays claimed even if the caller later drops the entry.
    claimed.insert(id);
    return id;
}

bool IsBuiltInEffectId(EffectId id) {
    // Built-in transitions, built-in effects, the movie source, the overlay's image effects.
    constexpr EffectId kLastBuiltInTransition = EffectIds::kCrossfade + 0x19;
    constexpr EffectId kLastBuiltInEffect = EffectIds::kEmptyEffect + 0x8;
    constexpr EffectId kFirstOverlayEffect = 0x2000000;
    constexpr EffectId kLastOverlayEffect = 0x2000001;
    return (id >= EffectIds::kCrossfade && id <= kLastBuiltInTransition) ||
           (id >= EffectIds::kEmptyEffect && id <= kLastBuiltInEffect) ||
           id == EffectIds::kMovieSource || (id >= kFirstOverlayEffect && id <= kLastOverlayEffect);
}

// Lets a later load reuse ids; without it, every id from an earlier load counts as taken.
void ForgetEffectIdClaims() { ClaimedIds().clear(); }

EffectLibrary* EffectLibrary::GetInstance() {
    // Created on first use and kept until DestroyInstance.
    if (!gLibrary) gLibrary = new EffectLibrary();
    return gLibrary;
}

void EffectLibrary::DestroyInstance() {
    delete gLibrary;
    gLibrary = nullptr;
}

EffectLibrary::EffectLibrary() = default;

EffectLibrary::~EffectLibrary() {
    // The publisher was handed raw pointers to the prototypes, so it goes before they are deleted.
    publisher_.reset();
    prototypes_.clear();
    shared_.clear();  // their owner deletes them
}

// Takes ownership; a previous publisher is deleted.
void EffectLibrary::SetPublisher(EffectPublish* publisher) { publisher_.reset(publisher); }

void EffectLibrary::AddPrototype(QFXEffect* prototype) {
    // Takes ownership, so the prototype is deleted with the library; transitions are stored here
    // too.
    if (prototype) prototypes_.emplace_back(prototype);
}

void EffectLibrary::AddSharedInstance(QFXEffect* instance) {
    if (instance) shared_.push_back(instance);
}

// Removes every occurrence of the pointer; the instance itself is not deleted.
void EffectLibrary::RemoveSharedInstance(QFXEffect* instance) { std::erase(shared_, instance); }

bool EffectLibrary::IsSharedInstance(const QFXEffect* effect) const {
    return effect && std::find(shared_.begin(), shared_.end(), effect) != shared_.end();
}

void EffectLibrary::LoadAll() {
    EffectLoadFlags flags;
    // Catalogue order: built-in effects, effects file, audio effects file, built-in
    // transitions, transitions file.
    for (QFXEffect* e : CreateBuiltInEffects(flags)) AddPrototype(e);
    for (QFXEffect* e : LoadEffectFile(flags, DataFolders::EffectsFolder() + "effects.xml"))
        AddPrototype(e);
    for (QFXEffect* e : LoadEffectFile(flags, DataFolders::EffectsFolder() + "audioeffects.xml"))
        AddPrototype(e);
    for (QFXEffectFader* f : CreateBuiltInFaders(flags)) AddPrototype(f);
    for (QFXEffectFader* f : LoadFaderFile(flags, DataFolders::TransitionsFolder() + "faders.xml"))
        AddPrototype(f);
    // Without a publisher the catalogue is still loaded, but nothing is announced.
    if (!publisher_) return;
    for (const std::unique_ptr<QFXEffect>& e : prototypes_) publisher_->Publish(e.get(), nullptr);
    // The flags gathered across all five loads.
    publisher_->SetEffectsUnsupported(flags.effectsUnsupported);
    publisher_->SetFadersUnsupported(flags.fadersUnsupported);
}

// Prototypes are searched first, so the first prototype with the id wins over any shared instance.
// A prototype yields a new clone that the caller gives back through Release; a shared instance is
// returned as is.
QFXEffect* EffectLibrary::FindById(EffectId id) {
    for (const std::unique_ptr<QFXEffect>& e : prototypes_)
        if (e->GetId() == id) return e->Clone();
    for (QFXEffect* e : shared_)
        if (e->GetId() == id) return e;
    return nullptr;
}

void EffectLibrary::Release(QFXEffect* effect) {
    if (!effect) return;
    // Shared instances are left to their owner; anything else, such as a clone from FindById, is
    // deleted.
    for (QFXEffect* e : shared_)
        if (e == effect) return;
    delete effect;
}
