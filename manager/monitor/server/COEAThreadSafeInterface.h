// The server object as every thread of the manager reaches it: the holder keeps the object's proxy
// (proxies of the object RPC are free-threaded, so no table of interfaces is needed) and gives each
// use a counted reference of its own, to be released after that use.
//
//   TEAThreadSafeInterface holder(server);               // or TEAThreadSafeInterface() for none
//   if (orvcom::ComPtr<IORVServerMain6> main = holder.Get<IORVServerMain6>()) { main->Execute(...); }
//
// Get answers none when the holder holds nothing or the object has no such interface. Releasing
// the holder lets go of the object: the server process, and its slaves, end once nobody else holds
// it. Any thread.
#pragma once

#include <mutex>
#include <utility>

#include "ComObject.h"

class TEAThreadSafeInterface {
public:
    TEAThreadSafeInterface() = default;
    explicit TEAThreadSafeInterface(orvcom::ComPtr<IUnknown> object) : object_(std::move(object)) {}
    ~TEAThreadSafeInterface() { Release(); }
    TEAThreadSafeInterface(const TEAThreadSafeInterface&) = delete;
    TEAThreadSafeInterface& operator=(const TEAThreadSafeInterface&) = delete;

    bool Holds() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return static_cast<bool>(object_);
    }

    template <class I>
    orvcom::ComPtr<I> Get() const {
        orvcom::ComPtr<IUnknown> object;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            object = object_;
        }
        orvcom::ComPtr<I> wanted;
        if (object) {
            object.As(wanted);
        }
        return wanted;
    }

    // Holds `object` in place of what it held.
    void Hold(orvcom::ComPtr<IUnknown> object) {
        orvcom::ComPtr<IUnknown> gone;
        const std::lock_guard<std::mutex> hold(lock_);
        gone = std::exchange(object_, std::move(object));
    }

    void Release() {
        orvcom::ComPtr<IUnknown> gone;
        const std::lock_guard<std::mutex> hold(lock_);
        gone = std::move(object_);
    }

private:
    mutable std::mutex lock_;
    orvcom::ComPtr<IUnknown> object_;
};
