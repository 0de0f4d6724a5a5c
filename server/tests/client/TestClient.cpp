// orv-test-client: a client of the server's main object for the tests, as the manager drives it.
// It creates the main (on another host with "--host NAME"), advises a sink of its events, and reads
// its commands from standard input, so that nothing of them (the init string's password) shows on
// its command line:
//   init <argument line>       Init
//   execute <argument line>    Execute2, then ThreadName of every output id seen
// Standard output, one line each, in the order things happened:
//   pid <the server's process>  event <id> <type> <text, "\\n" for a line end>  init <hr>
//   execute <hr> <aborted> <error level>  name <id> <hr> <text>  end
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

#include "ComClassRegistry.h"
#include "ComConnectionPoint.h"
#include "ComDispatch.h"
#include "ORVServerLib.h"
#include "RpcActivation.h"

namespace {

std::mutex glbPrint;
std::set<int32_t> glbIds;

void Print(const std::string& line) {
    const std::lock_guard<std::mutex> hold(glbPrint);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
    return text;
}

class Sink : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVServerMainEvents2> {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerMainEvents2>(this, riid, ppv);
    }
    HRESULT OnOutput(int32_t id, int32_t type, BSTR text) override {
        {
            const std::lock_guard<std::mutex> hold(glbPrint);
            glbIds.insert(id);
        }
        // One line per event: its own line ends are written "\n".
        std::string line;
        for (const char c : orvcom::ToUtf8(orvcom::BstrView(text))) {
            line += c == '\n' ? std::string("\\n") : c == '\r' ? std::string() : std::string(1, c);
        }
        Print("event " + std::to_string(id) + " " + std::to_string(type) + " " + line);
        return S_OK;
    }
    HRESULT OnAsyncExecTerminated(VARIANT_BOOL, int32_t, BSTR) override { return S_OK; }
};

orvcom::Bstr Text(const std::string& utf8) {
    return orvcom::Bstr::FromUtf8(utf8);
}

int Run(const std::u16string& host) {
    orvrpc::InstallActivator();
    orvcom::ComPtr<IORVServerMain6> main;
    COSERVERINFO server{0, host.c_str(), nullptr, 0};
    MULTI_QI qi{&IORVServerMain6::iid, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(CLSID_ORVServerMain, nullptr,
                                    host.empty() ? CLSCTX_LOCAL_SERVER : CLSCTX_REMOTE_SERVER,
                                    host.empty() ? nullptr : &server, 1, &qi);
    if (SUCCEEDED(hr)) {
        hr = qi.hr;
    }
    main.Attach(static_cast<IORVServerMain6*>(qi.pItf));
    if (FAILED(hr) || !main) {
        Print("create " + Hex(hr));
        return 1;
    }
    const std::shared_ptr<orvrpc::ServerProcess> process = orvrpc::ProcessOf(main.Get());
    Print("pid " + std::to_string(process ? process->Pid() : -1));

    orvcom::ComPtr<IORVServerMainEvents2> sink;
    orvcom::CreateInstance<Sink>(sink.Put());
    orvcom::ComPtr<IConnectionPointContainer> container;
    orvcom::ComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    if (FAILED(main.As(container)) ||
        FAILED(container->FindConnectionPoint(IORVServerMainEvents2::iid, point.Put())) ||
        FAILED(point->Advise(sink.Get(), &cookie))) {
        Print("advise failed");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const orvcom::Bstr argument =
            Text(blank == std::string::npos ? std::string() : line.substr(blank + 1));
        if (verb == "init") {
            Print("init " + Hex(main->Init2(argument.Get())));
        } else if (verb == "execute") {
            VARIANT_BOOL aborted = VARIANT_FALSE;
            int32_t errorLevel = -1;
            hr = main->Execute2(argument.Get(), &aborted, &errorLevel);
            Print("execute " + Hex(hr) + " " + (aborted ? "1" : "0") + " " + std::to_string(errorLevel));
            std::set<int32_t> ids;
            {
                const std::lock_guard<std::mutex> hold(glbPrint);
                ids = glbIds;
            }
            for (const int32_t id : ids) {
                orvcom::Bstr name;
                hr = main->get_ThreadName(static_cast<uint32_t>(id), name.Put());
                Print("name " + std::to_string(id) + " " + Hex(hr) + " " + name.Utf8());
            }
        }
    }
    point->Unadvise(cookie);
    point = nullptr;
    container = nullptr;
    main = nullptr;
    Print("end");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::u16string host;
    if (argc == 3 && std::string(argv[1]) == "--host") {
        host = orvcom::FromUtf8(argv[2]);
    }
    return Run(host);
}
