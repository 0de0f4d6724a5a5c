// The objects the remoting tests' server program (and library) serve.
#pragma once

#include <memory>

#include "RpcChannel.h"
#include "RpcTestInterfaces.h"

// The channel the server last opened, for ExportCount.
void SetServedChannel(const std::shared_ptr<orvrpc::Channel>& channel);

HRESULT RegisterTestClassObjects();
HRESULT GetTestClassObject(REFCLSID clsid, REFIID riid, void** ppv);
