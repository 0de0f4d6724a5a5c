// The server program of the remoting tests: serves the test classes over the channel it is given.
#include <unistd.h>

#include <cstdio>

#include "RpcActivation.h"
#include "RpcServe.h"
#include "RpcTestObjects.h"

int main(int argc, char** argv) {
    orvrpc::InstallActivator();
    if (FAILED(RegisterTestClassObjects()) || !orvrpc::IsServerCommandLine(argc, argv)) {
        std::fprintf(stderr, "rpc_test_server: no channel to serve\n");
        return 2;
    }
    orvrpc::ServeOptions options;
    options.onChannel = [](const std::shared_ptr<orvrpc::Channel>& channel) { SetServedChannel(channel); };
    const int rc = orvrpc::Serve(argc, argv, options);
    std::fflush(nullptr);
    _exit(rc);  // calls may still run on the channel's threads; nothing is left to tidy
}
