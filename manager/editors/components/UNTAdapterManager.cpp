/*
 * Creates the COM adapter manager in-process or on a named host and wraps its adapters and
 * connection properties in C++ objects. A failed creation is shown as a prompt by the constructor
 * and leaves manager_ empty, after which the list methods return empty lists. Failures of later
 * calls go through CheckAdapterResult, which throws EORVOLEException with the server's own
 * description when there is one. For that reason ClearServerErrorInfo comes before a sequence of
 * calls, so that an older description is not reported for a new failure. AdapterManagerOf ties one
 * manager to each top-level window.
 */
#include "UNTAdapterManager.h"

#include <unistd.h>

#include <QWidget>

#include <mutex>

#include "ComClassRegistry.h"
#include "ComError.h"
#include "RpcActivation.h"
#include "UNTLanguage.h"
#include "UNTServerResult.h"
#include "UserPrompt.h"
#include "WinModulePath.h"

namespace {

// String resources.
constexpr int32_t kFollowingError = 2063;
constexpr int32_t kCannotCreateAdapter = 2270;

// Keeps the adapter manager of a window for the window's life.
class TAdapterManagerHolder : public QObject {
public:
    TAdapterManagerHolder(QWidget* window, const QString& machineName, bool remoteAllowed)
        : QObject(window), adapters(machineName, remoteAllowed) {
        // The class has no Q_OBJECT, so findChild in AdapterManagerOf tells the holder apart by
        // this name, not by its type. Both strings must match, and no other direct child of the
        // window may carry the name.
        setObjectName(QStringLiteral("AdapterManagerHolder"));
    }
    TAdapterManager adapters;
};

// The library loader in the folder of the manager's own libraries.
std::string LoaderBeside() {
    return orvwin::DirectoryOf(orvwin::ModulePathOf(reinterpret_cast<const void*>(&orvwin::DirectoryOf))) +
           "/libORV23-LibLdr.so";
}

HRESULT CreateLocal(orvcom::ComPtr<IAdapterManager>& manager) {
    HRESULT hr = CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                                  manager.PutVoid());
    const std::string loader = LoaderBeside();
    // Only an unregistered class with a readable loader file goes on to the fallback. Success and
    // every other error are returned as they are.
    if (hr != REGDB_E_CLASSNOTREG || access(loader.c_str(), R_OK) != 0) {
        return hr;
    }
    // Named for this one creation only: a registration made later still decides the next one.
    orvcom::ClassRegistry& registry = orvcom::ClassRegistry::Instance();
    registry.RegisterLibraryClass(CLSID_AdapterManager, u"", u"", loader);
    hr = CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                          manager.PutVoid());
    // Reached whether or not the creation succeeded, so a failed attempt leaves no registration
    // behind either.
    registry.UnregisterClass(CLSID_AdapterManager);
    return hr;
}

// The class lives on the other host: its registration there decides, not one here. Unregistered
// here, it is a library class served by that host's surrogate, as a registered one is.
HRESULT CreateRemote(const QString& machineName, orvcom::ComPtr<IAdapterManager>& manager) {
    // The activator is installed on the first remote creation in the process. If the installation
    // throws, the flag stays unset and the next call tries again.
    static std::once_flag activator;
    std::call_once(activator, [] { orvrpc::InstallActivator(); });
    return orvrpc::CreateRegisteredOr(CLSID_AdapterManager, orvrpc::ClassRegistration{},
                                      machineName.toStdU16String(), IAdapterManager::iid, manager.PutVoid());
}

}  // namespace

void CheckAdapterResult(HRESULT result) {
    if (SUCCEEDED(result)) {
        return;
    }
    // The description is fetched before the throw and takes precedence over the code's system
    // text.
    const QString description = TakeErrorDescription();
    // Without error information the code's system text ("Class not registered"), as COM words it.
    throw EORVOLEException(description.isEmpty()
                               ? QString::fromStdU16String(orvcom::ComError(result).ErrorMessage())
                               : description);
}

TAdapterManager::TAdapterManager(const QString& machineName, bool remoteAllowed) {
    // A remote machine that is not allowed leaves manager_ empty without a prompt, unlike a failed
    // creation.
    if (!machineName.isEmpty() && !remoteAllowed) {
        return;
    }
    try {
        ClearServerErrorInfo();
        const HRESULT hr = machineName.isEmpty() ? CreateLocal(manager_) : CreateRemote(machineName, manager_);
        if (FAILED(hr) || !manager_) {
            manager_.Reset();
            // Throws into the handler below, so both kinds of failure end in the same prompt. A
            // success code without an object is reported as E_NOINTERFACE.
            CheckAdapterResult(FAILED(hr) ? hr : E_NOINTERFACE);
        }
    } catch (const std::exception& e) {
        manager_.Reset();
        UserPrompt::error(GetLanguageString(kCannotCreateAdapter) + QStringLiteral("\n") +
                          GetLanguageString(kFollowingError) + QStringLiteral("\n") + QString::fromUtf8(e.what()));
    }
}

QStringList TAdapterManager::GetAdapterNames() const {
    QStringList names;
    if (!manager_) {
        return names;
    }
    int32_t count = 0;
    ClearServerErrorInfo();
    CheckAdapterResult(manager_->get_Count(&count));
    // The collection counts from 1: with a count of 3 the items asked for are 1, 2 and 3. One
    // failing item throws and the names gathered so far are lost.
    for (int32_t i = 1; i <= count; ++i) {
        orvcom::Bstr name;
        CheckAdapterResult(manager_->Item(i, name.Put()));
        names.append(FromServerText(name.View()));
    }
    return names;
}

// Each call opens a new connection, so values set through one returned list belong to that list's
// connection. An empty name or a missing manager gives an empty list.
TConnectionProperties TAdapterManager::GetConnectionProperties(const QString& adapterName) const {
    TConnectionProperties list;
    if (adapterName.isEmpty() || !manager_) {
        return list;
    }
    ClearServerErrorInfo();
    orvcom::ComPtr<IORVAdapter> adapter;
    CheckAdapterResult(manager_->GetAdapter(orvcom::Variant::Str(adapterName.toStdU16String()), adapter.Put()));
    orvcom::ComPtr<IORVConnection> connection;
    CheckAdapterResult(adapter->NewConnection(connection.Put()));
    orvcom::ComPtr<IORVProperties> properties;
    CheckAdapterResult(connection->get_Properties(properties.Put()));
    int32_t count = 0;
    CheckAdapterResult(properties->get_Count(&count));
    for (int32_t i = 1; i <= count; ++i) {
        orvcom::ComPtr<IORVProperty> property;
        CheckAdapterResult(properties->get_Item(orvcom::Variant::I4(i), property.Put()));
        orvcom::ComPtr<IORVProperty2> property2;
        // IORVProperty2 is required: a single property without it makes the whole call throw.
        CheckAdapterResult(property->QueryInterface(IORVProperty2::iid, property2.PutVoid()));
        list.push_back(std::make_unique<TConnectionProperty>(std::move(property2)));
    }
    return list;
}

// Asks the adapter at each call, as the other getters do. Nothing is cached here, so a value the
// adapter changes in response to SetValue is seen at the next read.
QString TConnectionProperty::Name() const {
    orvcom::Bstr name;
    CheckAdapterResult(property_->get_Name(name.Put()));
    return FromServerText(name.View());
}

QString TConnectionProperty::Caption() const {
    orvcom::Bstr caption;
    CheckAdapterResult(property_->get_Caption(caption.Put()));
    return FromServerText(caption.View());
}

DataTypeEnum TConnectionProperty::Type() const {
    DataTypeEnum type{};
    CheckAdapterResult(property_->get_Type(&type));
    return type;
}

int32_t TConnectionProperty::Attributes() const {
    int32_t attributes = 0;
    CheckAdapterResult(property_->get_Attributes(&attributes));
    return attributes;
}

orvcom::Variant TConnectionProperty::Value() const {
    orvcom::Variant value;
    CheckAdapterResult(property_->get_Value(&value));
    return value;
}

void TConnectionProperty::SetValue(const orvcom::Variant& value) const {
    ClearServerErrorInfo();
    CheckAdapterResult(property_->put_Value(value));
}

QStringList TConnectionProperty::Values() const {
    orvcom::Variant choices;
    CheckAdapterResult(property_->Values(&choices));
    QStringList texts;
    // Anything but an array means the property offers no choices.
    if ((choices.vt & VT_ARRAY) == 0 || choices.parray == nullptr) {
        return texts;
    }
    SAFEARRAY* array = choices.parray;
    int32_t lower = 0;
    // These starting bounds describe an empty range, so the loop does not run if the bounds cannot
    // be read. Bounds of 0 and 2 give three passes.
    int32_t upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    for (int32_t i = lower; i <= upper; ++i) {
        orvcom::Variant item;
        if ((choices.vt & VT_TYPEMASK) == VT_VARIANT) {
            SafeArrayGetElement(array, &i, &item);
        } else if ((choices.vt & VT_TYPEMASK) == VT_BSTR) {
            BSTR text = nullptr;
            SafeArrayGetElement(array, &i, &text);
            item = orvcom::Variant::Str(orvcom::BstrView(text));
            // SafeArrayGetElement hands out a copy of the string that the caller owns, so it is
            // freed once item has been made from it.
            SysFreeString(text);
        }
        // An element that cannot be turned into text is left out, so a position in the result need
        // not equal the array index.
        if (SUCCEEDED(item.ChangeType(VT_BSTR))) {
            texts.append(FromServerText(orvcom::BstrView(item.bstrVal)));
        }
    }
    return texts;
}

// Frames anywhere inside a window share its manager. The result belongs to the window and must not
// be used after the window is destroyed; it is null when no window is given.
TAdapterManager* AdapterManagerOf(QWidget* window, const QString& machineName, bool remoteAllowed) {
    QWidget* top = window != nullptr ? window->window() : nullptr;
    if (top == nullptr) {
        return nullptr;
    }
    auto* holder = top->findChild<TAdapterManagerHolder*>(QStringLiteral("AdapterManagerHolder"),
                                                          Qt::FindDirectChildrenOnly);
    if (holder == nullptr) {
        // Only the first call for a window uses machineName and remoteAllowed. Later calls get the
        // existing manager whatever they pass, even if its creation failed, so that failure is not
        // retried.
        holder = new TAdapterManagerHolder(top, machineName, remoteAllowed);
    }
    return &holder->adapters;
}
