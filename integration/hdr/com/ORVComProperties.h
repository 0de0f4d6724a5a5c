// DynamicProperties, the property bag clients fill themselves, and the property objects that hand out
// its properties (and, over a delegate of their own, those of other collections).
//
//   Set bag = CreateObject("ORV.DynamicProperties")
//   bag.AddNewProperty "User", "smith"
//   bag.AddNewProperty "Title", "Mr ""Big"""
//   line = bag.ToString                      ' /User:"smith" /Title:"Mr ""Big"""
//
// - Item takes a position counted from 1 (any number type: 1.0 is 1) or a name (without regard to
//   case); anything else is changed to a text and taken as a name. An index that finds nothing
//   answers E_INVALIDARG without error information. Every Item is a new property object, which
//   keeps the bag alive (Parent answers it while the property object lives).
// - A property object finds its property by name at every call: after its property was removed it
//   reads the collection's invalid element, and writing fails with 3032.
// - AddNewProperty adds a readable and writable property (the attributes and values arguments are
//   not used); a value without a data-model form leaves the value Undefined.
// - ToString gives, for every property with a value (neither Undefined nor Null), "/", the name,
//   ":", the value in double quotes, each double quote inside doubled (as command lines read it),
//   and one blank; an empty result is a null BSTR. Secure values are rendered too: the string is a
//   connect string for whoever asked.
// - Property objects: reading Value needs the Read bit (3082), writing the Write bit (3083); a
//   value without a VARIANT form answers 3062, a VARIANT without a data-model form
//   DISP_E_BADVARTYPE; Values is the choice list as a 0-based VT_ARRAY | VT_BSTR.
#pragma once

#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "com/ORVComCollection.h"
#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"
#include "data/ORVCollection.h"

ORV_LIB_API inline constexpr ORVComErrorSource kPropertyErrors{&IORVProperty2::iid, u"Property object"};
ORV_LIB_API inline constexpr ORVComErrorSource kDynamicPropertiesErrors{&IORVDynamicProperties::iid,
                                                                        u"DynamicProperties object"};

// What every property delegate reads of the property it finds at the call (Derived::Property()),
// and its count of references.
template <class Derived>
class CORVCOMPropertyDelegateBase {
public:
    KXString GetCaption() const { return Found().Caption(); }
    ORVData GetPropertyValue() const { return Found().Value(); }
    DataTypeEnum GetPropertyType() const {
        return CORVCOMUtil::ORVDataType2DataTypeEnum(Found().Value().GetType());
    }
    int32_t GetPropertyAttributes() const {
        return CORVCOMUtil::ORVPropertyAttr2PropertyAttributesEnum(Found());
    }
    std::vector<KXString> GetChoiceList() const { return Found().GetChoice(); }

    void AddRef() const noexcept { ++references_; }
    void Release() const noexcept {
        if (--references_ == 0)
            delete static_cast<const Derived*>(this);
    }

protected:
    CORVCOMPropertyDelegateBase() = default;
    ~CORVCOMPropertyDelegateBase() = default;

private:
    const ORVProperty& Found() const { return static_cast<const Derived&>(*this).Property(); }

    mutable KXSafeCounter references_;
};

// One property of a shared collection, found by name at every call.
class ORV_LIB_API CDefaultPropertyDelegate : public CORVCOMPropertyDelegateBase<CDefaultPropertyDelegate> {
public:
    CDefaultPropertyDelegate(const KXSmartPtr<ORVPropertyCollection>& collection, const KXString& name);
    CDefaultPropertyDelegate(const CDefaultPropertyDelegate&) = delete;
    CDefaultPropertyDelegate& operator=(const CDefaultPropertyDelegate&) = delete;

    const KXString& GetName() const noexcept { return name_; }
    // 3032 when the collection no longer has the property.
    ORVStatus SetPropertyValue(const ORVData& value);

    // A static property collection (IORVProperties2) of every property of the collection, in
    // order, each a property object over the shared collection. The collection holds `parent` for
    // its whole life (none may be given). E_INVALIDARG for a null collection.
    static HRESULT CreatePropertyCollection(IDispatch* parent,
                                            const KXSmartPtr<ORVPropertyCollection>& collection,
                                            IORVProperties** out);

private:
    friend class CORVCOMPropertyDelegateBase<CDefaultPropertyDelegate>;
    ~CDefaultPropertyDelegate();
    const ORVProperty& Property() const { return collection_->Get(name_); }

    KXSmartPtr<ORVPropertyCollection> collection_;
    KXString name_;
};

// Appends "/name:"value" " for a value other than Undefined and Null, each double quote inside the
// value doubled (as command lines read it).
ORV_LIB_API void ORVComAppendOption(KXString& options, const KXString& name, const ORVData& value);

// A 0-based VT_ARRAY | VT_BSTR of the texts in order; E_FAIL, the VARIANT empty, when it cannot be
// made.
ORV_LIB_API HRESULT ORVComChoiceArray(const std::vector<KXString>& choices, VARIANT* out);

// A property object over a delegate (GetName, GetCaption, GetPropertyValue, GetPropertyType,
// GetPropertyAttributes, GetChoiceList, SetPropertyValue). Its creator sets the parent.
template <class Delegate>
class CORVCOMProperty : public CORVCComObjectRootEx,
                        public orvcom::DispatchImpl<IORVProperty2>,
                        public CORVCOMReporting<kPropertyErrors> {
public:
    using _Context = KXSmartPtr<Delegate>;
    using Factory = CORVCOMFactory<_Context, CORVCOMProperty, IORVProperty2>;

    HRESULT Init(const _Context& delegate) {
        if (delegate.IsNull())
            return E_INVALIDARG;
        delegate_ = delegate;
        return S_OK;
    }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVProperty2, orvcom::Via<IORVProperty, IORVProperty2>,
                                       orvcom::Via<IDispatch, IORVProperty2>>(this, riid, ppv);
    }

    HRESULT get_Value(VARIANT* value) override {
        if (!value)
            return E_POINTER;
        VariantInit(value);
        return Guard([&] {
            if (!(delegate_->GetPropertyAttributes() & cRead))
                return ReportError(3082);
            if (!CORVCOMUtil::ORVData2VARIANT(*value, delegate_->GetPropertyValue()))
                return ReportError(3062);
            return S_OK;
        });
    }
    HRESULT put_Value(VARIANT value) override {
        return Guard([&] {
            if (!(delegate_->GetPropertyAttributes() & cWrite))
                return ReportError(3083);
            ORVData data;
            if (!CORVCOMUtil::VARIANT2ORVData(data, value))
                return DISP_E_BADVARTYPE;
            const ORVStatus status = delegate_->SetPropertyValue(data);
            return status.IsError() ? ReportStatusError(status) : S_OK;
        });
    }
    HRESULT get_Name(BSTR* name) override {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        return Guard([&] {
            *name = ORVComNewBstr(delegate_->GetName());
            return S_OK;
        });
    }
    HRESULT get_Type(DataTypeEnum* type) override {
        if (!type)
            return E_POINTER;
        return Guard([&] {
            *type = delegate_->GetPropertyType();
            return S_OK;
        });
    }
    HRESULT get_Attributes(int32_t* attributes) override {
        if (!attributes)
            return E_POINTER;
        return Guard([&] {
            *attributes = delegate_->GetPropertyAttributes();
            return S_OK;
        });
    }
    HRESULT Values(VARIANT* choices) override {
        if (!choices)
            return E_POINTER;
        VariantInit(choices);
        return Guard([&] { return ORVComChoiceArray(delegate_->GetChoiceList(), choices); });
    }
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT get_Caption(BSTR* caption) override {
        if (!caption)
            return E_POINTER;
        *caption = nullptr;
        return Guard([&] {
            *caption = ORVComNewBstr(delegate_->GetCaption());
            return S_OK;
        });
    }

private:
    KXSmartPtr<Delegate> delegate_;
};

using CORVCOMDefaultProperty = CORVCOMProperty<CDefaultPropertyDelegate>;

// A static collection of property objects over a delegate; ToString renders their options.
template <class Delegate>
class ORV_LIB_API CORVCOMPropertyCollection
    : public CORVCOMStaticCollection<IORVProperties2, CORVCOMProperty<Delegate>> {
public:
    using Base = CORVCOMStaticCollection<IORVProperties2, CORVCOMProperty<Delegate>>;
    using Factory = CORVCOMFactory<typename Base::_Context, CORVCOMPropertyCollection, IORVProperties2>;

    HRESULT ToString(BSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        return this->Guard([&] {
            KXString options;
            for (const KXSmartPtr<Delegate>& delegate : this->Items()) {
                if (delegate->GetPropertyType() != cUndefined)
                    ORVComAppendOption(options, delegate->GetName(), delegate->GetPropertyValue());
            }
            *text = options.IsNull() ? nullptr : ORVComNewBstr(options);
            return S_OK;
        });
    }

protected:
    ~CORVCOMPropertyCollection() override = default;
};

using CORVCOMDefaultProperties = CORVCOMPropertyCollection<CDefaultPropertyDelegate>;
extern template class CORVCOMStaticCollection<IORVProperties2, CORVCOMDefaultProperty>;
extern template class CORVCOMPropertyCollection<CDefaultPropertyDelegate>;

class ORV_LIB_API CORVCOMDynamicProperties
    : public CORVCComObjectRoot,
      public orvcom::DispatchImpl<IORVDynamicProperties>,
      public CORVCOMSupportErrorInfo<IORVDynamicProperties, IORVProperties2, IORVProperties,
                                     IORVStaticCollection>,
      public CORVCOMReporting<kDynamicPropertiesErrors> {
public:
    CORVCOMDynamicProperties();
    ~CORVCOMDynamicProperties() override;

    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // The bag shows this collection from now on, shared with whoever else holds it.
    void InternalSetValues(const KXSmartPtr<ORVPropertyCollection>& collection);
    const KXSmartPtr<ORVPropertyCollection>& GetValues() const noexcept { return collection_; }

    HRESULT get_Count(int32_t* count) override;
    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT get_Item(VARIANT index, IORVProperty** item) override;
    HRESULT ToString(BSTR* text) override;
    HRESULT AddNewProperty(BSTR name, VARIANT value, BSTR caption, int32_t attributes,
                           VARIANT values) override;
    HRESULT Remove(VARIANT index) override;
    HRESULT Clear() override;
    HRESULT FromProperties(IORVProperties* source) override;

private:
    // The position (from 0) an index names; E_INVALIDARG or the conversion's failure else.
    HRESULT Position(const VARIANT& index, size_t* position);
    HRESULT NewProperty(size_t position, IORVProperty** out);
    HRESULT Add(const KXString& name, const VARIANT& value, const KXString& caption);

    KXSmartPtr<ORVPropertyCollection> collection_;
};
