#pragma once
// What the nine channel kinds share, driven by their table entry: Create and Open with the
// kind's name, size and key, the root id check, the searchable containers, the version record
// and, for the kinds whose layout stays open (3 and 4), closing it with FinishLayout. A kind
// adds the root's children (LayRoot) and the values it sets after laying out (AfterLayout).
//
// Layout additions are checked before anything is built: the tree, the new container and the
// control area must fit the block (64-bit sums), so a refused addition leaves the layout as it
// was and the block untouched.
//
// Threads: as CInterprocessComms (the handle layer calls one channel from one thread at a time).
#include <cstdint>
#include <initializer_list>
#include <span>

#include "hostlink/CInterprocessComms.h"
#include "hostlink/ChannelKindTable.h"

class KindChannel : public CInterprocessComms {
public:
    explicit KindChannel(int kind);
    ~KindChannel() override;

    bool Create() override;
    // Maps the block and requires word 0 to be the kind's root id; otherwise closes and fails.
    bool Open() override;
    bool BuildLayout() override;
    bool IsContainerId(uint32_t id) const override;

    const ChannelKindInfo& Info() const { return info_; }
    // The key the next Create or Open uses (the kind's default until set).
    void SetKey(const ChannelKey& key) { key_ = key; }
    // Kinds 3 and 4: closes the root (writes the tree), writes the version and publishes.
    // False unless the layout is open.
    bool FinishLayout();

    // Whether `words` more words of tree still leave room for the control area.
    bool LayoutHasRoom(uint64_t words) const;

    // One line of a layout table: a leaf {id, payload words, type}; {id, instance,
    // kContainerType} opens a nested container, {0, 0, kCloseContainer} closes it.
    struct LayoutEntry {
        uint32_t id;
        uint32_t words;
        uint32_t type;
    };
    static constexpr uint32_t kCloseContainer = 0;
    // Words the entries take in the tree (64-bit: no table can wrap it).
    static uint64_t LayoutWords(std::span<const LayoutEntry> entries);

protected:
    virtual void LayRoot() = 0;  // the root's children behind the version record
    virtual void AfterLayout() {}
    virtual void AfterOpen() {}
    // The challenge exchange of the kinds that require authorisation.
    std::unique_ptr<PeerHandshake> MakeHandshake(PeerHandshake::Role role) override;

    // Leaves of one type and size, in order.
    void Leaves(std::initializer_list<uint32_t> ids, uint32_t payloadWords, uint32_t type);
    void Ints(std::initializer_list<uint32_t> ids);
    void Doubles(std::initializer_list<uint32_t> ids);
    void Bools(std::initializer_list<uint32_t> ids);
    void Strings(std::initializer_list<uint32_t> ids, uint32_t payloadWords);
    void Lay(std::span<const LayoutEntry> entries);
    // A container of the root's children holding the entries; null, adding nothing, when the
    // layout is not open or the container would not leave room for the control area.
    RecordNode* AddUnitContainer(uint32_t id, uint32_t instance,
                                 std::span<const LayoutEntry> entries);
    // Writes an initial value straight into the laid-out block (before publication, whatever
    // the authorisation): the version record and the values a kind presets.
    void Preset(uint32_t* record, uint32_t value);
    // The layout's root node while the layout is open, else null.
    RecordNode* LayoutRoot() const;

private:
    bool CloseLayout();

    const ChannelKindInfo& info_;
    ChannelKey key_;
};
