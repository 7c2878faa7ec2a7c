#pragma once
// The monitors as they were when the first window was made: rectangles in screen coordinates,
// each with its refresh rate, and which one is primary. Never rebuilt, so the render thread can
// read it without a lock (it answers the window's monitor and refresh rate there).
// Threads: filled on the main thread before any render thread reads it; read-only afterwards.

#include <vector>

struct MonitorRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const MonitorRect&) const = default;
};

class MonitorTable {
public:
    struct Entry {
        MonitorRect rect;
        double refreshHz = 0.0;  // 0 when unknown
    };

    MonitorTable() = default;
    MonitorTable(std::vector<Entry> entries, int primaryIndex);

    // The process-wide table of the window code.
    static MonitorTable& Global();

    bool IsBuilt() const { return built_; }
    int Count() const { return static_cast<int>(entries_.size()); }
    const Entry& At(int index) const { return entries_[index]; }
    // The primary monitor's index; 0 when none is primary or the table is empty.
    int PrimaryIndex() const { return primary_; }

    // True when the rectangle (x, y, x + w, y + h) overlaps at least one monitor; false for an
    // empty rectangle or an empty table.
    bool IntersectsAny(int x, int y, int w, int h) const;
    // The monitor containing the point, else the nearest one; the primary index when the table is
    // empty (callers must check Count before At).
    int IndexNearest(int x, int y) const;

private:
    std::vector<Entry> entries_;
    int primary_ = 0;
    bool built_ = false;
};
