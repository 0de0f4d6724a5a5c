/*
 * Serves a fixed list of variants through IEnumVARIANT. CreateEnumVariant copies the caller's
 * values once into a Snapshot, which an enumerator and its clones then share as const data. Each
 * enumerator has its own position and a mutex that guards it, so clones advance independently and
 * later changes to the caller's values are not seen.
 */
#include <memory>
#include <mutex>
#include <vector>

#include "ComEnum.h"

namespace orvcom {

namespace {

class Snapshot {
public:
    std::vector<Variant> values;
};

class EnumVariant : public ObjectRoot, public IEnumVARIANT {
public:
    EnumVariant(std::shared_ptr<const Snapshot> snapshot, size_t position)
        : snapshot_(std::move(snapshot)), position_(position) {}

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IEnumVARIANT>(this, riid, ppv);
    }

    HRESULT Next(uint32_t celt, VARIANT* rgVar, uint32_t* pCeltFetched) override {
        if (celt > 0 && !rgVar)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        uint32_t fetched = 0;
        // VariantCopy releases what its destination held, so the caller's slots, which may be
        // uninitialised, must be made empty first. Slots beyond the last fetched value stay empty.
        for (uint32_t i = 0; i < celt; ++i)
            VariantInit(&rgVar[i]);
        while (fetched < celt && position_ < snapshot_->values.size()) {
            const HRESULT hr = VariantCopy(&rgVar[fetched], &snapshot_->values[position_]);
            if (FAILED(hr)) {
                for (uint32_t i = 0; i < fetched; ++i)
                    VariantClear(&rgVar[i]);
                return hr;
            }
            ++fetched;
            ++position_;
        }
        if (pCeltFetched)
            *pCeltFetched = fetched;
        // With three values, Next(2) returns S_OK, and a second Next(2) fetches one and returns
        // S_FALSE.
        return fetched == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(uint32_t celt) override {
        std::lock_guard lock(mutex_);
        // The position never passes the end, so this cannot wrap; comparing celt with the
        // remainder also avoids an overflowing sum.
        const size_t left = snapshot_->values.size() - position_;
        if (celt > left) {
            position_ = snapshot_->values.size();
            return S_FALSE;
        }
        position_ += celt;
        return S_OK;
    }

    HRESULT Reset() override {
        std::lock_guard lock(mutex_);
        position_ = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumVARIANT** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        // The clone starts at the current position; the lock keeps a concurrent Next from moving
        // it during the read.
        return CreateInstance<EnumVariant>(ppEnum, snapshot_, position_);
    }

private:
    std::shared_ptr<const Snapshot> snapshot_;
    std::mutex mutex_;
    size_t position_ = 0;
};

}  // namespace

HRESULT CreateEnumVariant(std::span<const VARIANT> values, REFIID riid, void** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->values.reserve(values.size());
    for (const VARIANT& v : values) {
        Variant copy;
        const HRESULT hr = VariantCopy(&copy, &v);
        if (FAILED(hr))
            return hr;
        snapshot->values.push_back(std::move(copy));
    }
    return CreateInstance<EnumVariant>(riid, ppEnum, std::shared_ptr<const Snapshot>(std::move(snapshot)),
                                       size_t{0});
}

}  // namespace orvcom
