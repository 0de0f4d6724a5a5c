// What a couple mapping frame asks of the net-change and deferred-action frames of its page: load the
// values of one couple (-1: none), tell whether they hold changes, write them inside the save's
// transaction, and forget their changes. The type couple editor fills it; an empty link does nothing.
#pragma once

#include <cstdint>
#include <functional>

struct TCoupleValuesLink {
    std::function<void(int64_t coupleId)> Load;
    std::function<bool()> IsModified;
    std::function<void()> Save;
    std::function<void()> ClearModified;

    void LoadCouple(int64_t coupleId) const {
        if (Load) {
            Load(coupleId);
        }
    }
    bool Modified() const { return IsModified && IsModified(); }
    void SaveValues() const {
        if (Save) {
            Save();
        }
    }
    void Forget() const {
        if (ClearModified) {
            ClearModified();
        }
    }
};
