// The library as a COM server of its three creatable classes: AdapterManager ("ORV.AdapterManager"),
// DynamicProperties ("ORV.DynamicProperties") and MessageFile ("ORV.MessageFile"), each with its
// versioned ProgID ".1".
//
//   CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid, ...);
//   Set bag = CreateObject("ORV.DynamicProperties")      ' in any process that loaded the library
//
// - When the library is loaded (ORVComLibDllMain, after its catalogue opened) the three classes enter
//   the process's class registry with both ProgIDs and the library's own file, so they are created
//   in every process that loaded it. No class object stays registered.
// - DllGetClassObject answers a class factory of the three (no aggregation: CLASS_E_NOAGGREGATION)
//   and CLASS_E_CLASSNOTAVAILABLE for any other class. DllCanUnloadNow answers S_OK while no object
//   of the library lives and no client locks a class factory.
// - DllRegisterServer writes, under the user keys' Software\Classes of the registry store, for each
//   class: the ProgID keys (description, CLSID, CurVer) and CLSID\{...} (description, AppId,
//   ProgID, VersionIndependentProgID, Programmable, InprocServer32 with ThreadingModel
//   "Apartment", TypeLib). InprocServer32 is the library's file, or the loader libORV23-LibLdr.so
//   when that lies beside it; another host's surrogate loads it from there. The class key is
//   written anew on each registration. No application id is written: creation in another process
//   is the object RPC's, checked by SSH and the peer's uid.
// - DllUnregisterServer removes the ProgID and class keys; Software\Classes\CLSID stays.
#pragma once

#include "ComClassRegistry.h"
#include "ORVLibExport.h"

extern "C" {
ORV_LIB_API HRESULT DllCanUnloadNow();
ORV_LIB_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
ORV_LIB_API HRESULT DllRegisterServer();
ORV_LIB_API HRESULT DllUnregisterServer();
}

// The library's load (attach true) and unload; `moduleAddress` lies in the library. Always true.
ORV_LIB_API bool ORVComLibDllMain(const void* moduleAddress, bool attach);
