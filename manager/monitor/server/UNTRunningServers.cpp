/*
 * Gives the name a login's server is listed under, and looks such a name up in the array that the
 * instance manager returns. No state is kept between calls, and a lookup step that fails counts as
 * no match, not as an error.
 */
#include "UNTRunningServers.h"

#include "Ado.h"
#include "ComObject.h"
#include "OleAuto.h"
#include "ORVSvrMgrLib.h"

QString RepositoryServerName(const TLoginValues& login) {
    switch (login.Kind) {
        case ProviderKind::SqlServer:
            return login.InitialCatalog;
        case ProviderKind::Oracle:
            return login.DataSource;
        case ProviderKind::PostgreSQL:
        case ProviderKind::SQLite:
        case ProviderKind::Unknown:
            break;
    }
    return QString::fromStdU16String(orvado::DatabaseNameOf(login.ConnectionString.toStdU16String()));
}

bool RunsElsewhere(const QString& repositoryName) {
    orvcom::ComPtr<IORVServerManager> manager;
    if (FAILED(ORVCreateServerManager(manager.Put())) || !manager) {
        return false;
    }
    orvcom::Variant names;
    // The type is tested before parray is touched, as that union member means something only in an
    // array variant.
    if (FAILED(manager->get_RunningServers(&names)) || names.vt != (VT_ARRAY | VT_BSTR) || names.parray == nullptr) {
        return false;
    }
    // The bounds start as the empty range 0 to -1, so the loop does nothing when neither can be
    // read.
    int32_t lower = 0;
    int32_t upper = -1;
    SafeArrayGetLBound(names.parray, 1, &lower);
    SafeArrayGetUBound(names.parray, 1, &upper);
    for (int32_t i = lower; i <= upper; ++i) {
        orvcom::Bstr name;
        if (SUCCEEDED(SafeArrayGetElement(names.parray, &i, name.Put()))) {
            const std::u16string_view text = name.View();
            if (QStringView(text.data(), static_cast<qsizetype>(text.size()))
                    .compare(repositoryName, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return false;
}
