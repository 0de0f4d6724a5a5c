// The base of the server's proxies: a null out pointer is refused with E_POINTER before anything is
// sent, as the server's objects refuse it, so a client learns the same through a proxy as in process.
#pragma once

#include "RpcProxy.h"

template <class Itf>
class ORVServerProxy : public orvrpc::TypedProxy<Itf> {
public:
    using orvrpc::TypedProxy<Itf>::TypedProxy;

protected:
    template <auto Pmf, class... A>
    HRESULT Forward(A... args) {
        if ((IsNullOut(args) || ...)) {
            return E_POINTER;
        }
        return orvrpc::TypedProxy<Itf>::template Forward<Pmf>(args...);
    }

private:
    template <class T>
    static bool IsNullOut(T value) {
        if constexpr (orvcom::detail::kIsOut<T>) {
            return value == nullptr;
        } else {
            return false;
        }
    }
};
