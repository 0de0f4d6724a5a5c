// The adapters of the integration library and the connection properties each asks for, read from the
// library's AdapterManager class, never from the repository. The configurator makes one per window
// and hands it to the component type and component instance editors.
//
//   TAdapterManager adapters(serverNameRemote, remoteAllowed);  // a failure shows its box
//   for (TConnectionProperty* property : adapters.GetConnectionProperties(u"OLEDB")) ...
//
// - Locally the class is created in-process as registered (the library loader); without a
//   registration, through the loader beside the manager's own libraries.
// - A remote server name creates it on that machine, by the surrogate there as that machine
//   registers the class (none is needed here), unless the remote flag is clear: then nothing is
//   created and GetManager() is null.
// - Indexes sent to the library are 1-based. Failures of the listing calls throw EORVOLEException.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "ComObject.h"
#include "com/ORVComInterfaces.h"

// One connection property of an adapter. The property keeps its connection alive, so that the other
// properties can be read again after a dynamic one was set.
class TConnectionProperty {
public:
    explicit TConnectionProperty(orvcom::ComPtr<IORVProperty2> property) : property_(std::move(property)) {}
    IORVProperty2* Property() const { return property_.Get(); }

    QString Name() const;
    QString Caption() const;
    DataTypeEnum Type() const;
    int32_t Attributes() const;
    orvcom::Variant Value() const;
    void SetValue(const orvcom::Variant& value) const;
    // The allowed choices as texts; empty when the property has none.
    QStringList Values() const;

private:
    orvcom::ComPtr<IORVProperty2> property_;
};

using TConnectionProperties = std::vector<std::unique_ptr<TConnectionProperty>>;

class TAdapterManager {
public:
    TAdapterManager(const QString& machineName, bool remoteAllowed);
    TAdapterManager(const TAdapterManager&) = delete;
    TAdapterManager& operator=(const TAdapterManager&) = delete;

    IAdapterManager* GetManager() const { return manager_.Get(); }
    QStringList GetAdapterNames() const;
    TConnectionProperties GetConnectionProperties(const QString& adapterName) const;

private:
    orvcom::ComPtr<IAdapterManager> manager_;
};

class QWidget;

// The adapter manager of a window (its top-level window's): made by the first call, which shows the
// creation's box when it fails, and freed with the window. The configurator makes its own when it
// opens, with the server manager's remote flag; a later call finds it.
TAdapterManager* AdapterManagerOf(QWidget* window, const QString& machineName, bool remoteAllowed = true);

// Throws EORVOLEException for a failed COM call: the error information the call set, else the code.
void CheckAdapterResult(HRESULT result);
