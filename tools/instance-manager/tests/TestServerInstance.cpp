// A stand-in for a server main process: makes an object answering IORVServerInstance, advises it
// to the user's instance manager and obeys its standard input, one command a line:
//   advise | unadvise   calls the manager and prints "advise=<hresult>" or "unadvise=<hresult>"
//   running 0|1         what IsRunning answers from now on
//   quit                releases the manager and ends (so does the end of the input)
// AbortExecution prints "aborted". Arguments: the server name, and "0" to start not running.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "ComClassRegistry.h"
#include "ORVSvrMgrLib.h"
#include "RpcActivation.h"

namespace {

std::mutex glbOutput;

void Say(const std::string& line) {
    std::lock_guard lock(glbOutput);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

class TestInstance : public orvcom::ObjectRoot, public IORVServerInstance {
public:
    TestInstance(std::u16string name, bool running) : name_(std::move(name)), running_(running) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerInstance>(this, riid, ppv);
    }
    HRESULT get_ServerName(BSTR* name) override {
        if (!name)
            return E_POINTER;
        *name = SysAllocStringLen(name_.data(), static_cast<uint32_t>(name_.size()));
        return S_OK;
    }
    HRESULT get_IsRunning(VARIANT_BOOL* running) override {
        if (!running)
            return E_POINTER;
        *running = running_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT AbortExecution() override {
        Say("aborted");
        return S_OK;
    }
    const std::u16string name_;
    std::atomic<bool> running_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orv_test_server_instance NAME [0|1]\n");
        return 2;
    }
    orvrpc::InstallActivator();
    orvcom::Object<TestInstance>* made = nullptr;
    if (FAILED(orvcom::CreateObject(&made, orvcom::FromUtf8(argv[1]),
                                    !(argc > 2 && std::string(argv[2]) == "0"))))
        return 3;
    const orvcom::ComPtr<IORVServerInstance> instance(made);
    orvcom::ComPtr<IORVServerManager> manager;
    const HRESULT created = CoCreateInstance(CLSID_ORVServerManager, nullptr, CLSCTX_LOCAL_SERVER,
                                             IORVServerManager::iid, manager.PutVoid());
    Say("created=" + Hex(created));
    if (FAILED(created))
        return 4;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "advise") {
            Say("advise=" + Hex(manager->Advise(instance.Get())));
        } else if (line == "unadvise") {
            Say("unadvise=" + Hex(manager->Unadvise(instance.Get())));
        } else if (line.rfind("running ", 0) == 0) {
            made->running_ = line.substr(8) == "1";
            Say("running=" + line.substr(8));
        } else if (line == "quit") {
            break;
        }
    }
    manager.Reset();
    std::fflush(nullptr);
    _exit(0);  // calls may still run on the channel's threads
}
