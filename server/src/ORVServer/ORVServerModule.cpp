#include "ORVServer/ORVServerModule.h"

HRESULT RunServer(ServerStartMode, const void*, const KXCommandLine&, int32_t*) {
    return E_NOTIMPL;
}
