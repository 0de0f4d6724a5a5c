/*
 * Starts a slave process on a host and tells the name of this computer. A failed activation leaves
 * an error description behind, which is handed to the caller as the reason.
 */
#include "ServerMain/ORVSlaveActivation.h"

#include <unistd.h>

#include <climits>
#include <string>

#include "ComClassRegistry.h"
#include "RpcActivation.h"

namespace {

// The program of this process, as the kernel knows it.
std::string OwnProgram() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the length it returns marks the end of the path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string("/proc/self/exe");
}

// The description of the error information the activation left, taken so that none stays pending.
std::u16string TakeErrorDescription() {
    // GetErrorInfo hands the pending object over and clears it, so a later failure cannot show
    // this text.
    orvcom::ComPtr<IErrorInfo> info;
    std::u16string text;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description)) && description) {
            text = orvcom::BstrView(description);
        }
        SysFreeString(description);
    }
    return text;
}

HRESULT Activate(std::u16string_view host, IORVServerSlave5** slave) {
    orvrpc::ClassRegistration unregistered;
    // Without a registration of the class, the slave is this same program started with -slave.
    unregistered.localServer = {OwnProgram(), "-slave"};
    return orvrpc::CreateRegisteredOr(CLSID_ORVServerSlave, unregistered, host, IORVServerSlave5::iid,
                                      reinterpret_cast<void**>(slave));
}

}  // namespace

HRESULT CreateSlaveProcess(std::u16string_view host, IORVServerSlave5** slave, std::u16string* reason) {
    if (!slave) {
        return E_POINTER;
    }
    const HRESULT hr = Activate(host, slave);
    if (FAILED(hr) && reason) {
        *reason = TakeErrorDescription();
    }
    return hr;
}

KXString LocalHostName() {
    // Zeroed and filled to one byte less than its size, so a truncated name is still terminated.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return KXString();
    }
    std::u16string name;
    for (const char* c = buffer; *c; ++c) {
        name += static_cast<char16_t>(static_cast<unsigned char>(*c));  // ISO-8859-1
    }
    return KXString(name);
}
