// The library's COM objects that user exits receive, made in this process over its own natives.
#include "ServerUserExit/ORVServerUserExit.h"

#include "com/ORVComAdapter.h"
#include "com/ORVComConnection.h"
#include "com/ORVComDataObject.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVObject.h"

using orvcom::ComPtr;

// A null adapter and a failed creation both come back as an empty pointer, so callers test the
// result and no HRESULT reaches them.
ComPtr<IDispatch> NewAdapterObject(ORVAdapter* adapter, IDispatch* parent) {
    if (!adapter) {
        return nullptr;
    }
    ComPtr<IORVAdapter> made;
    if (FAILED(CORVCOMAdapter::Factory::CreateInstance({adapter, parent, 0}, made.Put()))) {
        return nullptr;
    }
    return ComPtr<IDispatch>(made.Get());
}

// An adapterObject passed in is reused, and parent is then ignored. Without one, an adapter object
// is first made from the connection's own adapter, with parent above it.
ComPtr<IDispatch> NewConnectionObject(ORVConnection* connection, IDispatch* adapterObject,
                                      IDispatch* parent) {
    if (!connection) {
        return nullptr;
    }
    // Declared outside the if because adapterObject becomes a raw pointer taken from it, which
    // must stay valid until CreateInstance has run.
    ComPtr<IDispatch> madeAdapter;
    if (!adapterObject) {
        madeAdapter = NewAdapterObject(&connection->GetAdapter(), parent);
        if (!madeAdapter) {
            return nullptr;
        }
        adapterObject = madeAdapter.Get();
    }
    ComPtr<IORVConnection> made;
    if (FAILED(CORVCOMConnection::Factory::CreateInstance({nullptr, connection, adapterObject, 0},
                                                          made.Put()))) {
        return nullptr;
    }
    return ComPtr<IDispatch>(made.Get());
}

// Looks the class up by name in the connection object's own Classes collection instead of creating
// an object here. A null argument, an object that is no IORVConnection or a failed lookup gives an
// empty pointer.
ComPtr<IDispatch> GetClassObject(ORVClass* cls, IDispatch* connectionObject) {
    ComPtr<IORVConnection> connection;
    if (!cls || !connectionObject ||
        FAILED(connectionObject->QueryInterface(IORVConnection::iid, connection.PutVoid()))) {
        return nullptr;
    }
    ComPtr<IORVClasses> classes;
    if (FAILED(connection->get_Classes(classes.Put())) || !classes) {
        return nullptr;
    }
    const KXString& name = cls->GetName();
    ComPtr<IORVClass> found;
    if (FAILED(classes->get_Item(orvcom::Variant::Str(std::u16string_view(name.c_str(), name.Length())),
                                 found.Put()))) {
        return nullptr;
    }
    return ComPtr<IDispatch>(found.Get());
}

// An ORVObject without an internal object gives an empty pointer rather than a COM object wrapped
// around nothing.
ComPtr<IDispatch> GetDataObject(const ORVObject& object, IDispatch* classObject) {
    if (!object.GetInternalObjectP()) {
        return nullptr;
    }
    ComPtr<IDispatch> made;
    if (FAILED(CORVCOMObject::Factory::CreateInstance({object, classObject, 0}, made.Put()))) {
        return nullptr;
    }
    return made;
}
