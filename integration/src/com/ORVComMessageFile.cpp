/*
 * Gives COM callers access to a message catalogue: opening it, choosing its language and
 * formatting a numbered message with six arguments. One ORVMessage is held and replaced by each
 * Init. The other methods also work before Init: the queries answer with an empty or false result,
 * and formatting creates a fallback catalogue.
 */
#include "com/ORVComMessageFile.h"

using orvcom::QueryInterfaces;
using orvcom::Via;

namespace {

// An argument's text; the empty text for one that has none.
KXString ArgumentText(const VARIANT& argument) {
    // A number such as 42 becomes "42". An omitted optional argument arrives as VT_ERROR, which
    // cannot be converted, and so takes the empty-text path.
    orvcom::Variant text;
    if (FAILED(VariantChangeType(&text, &argument, 0, VT_BSTR)))
        return KXString();
    return ORVComText(text.bstrVal);
}

// VARIANT_TRUE is -1, so a C++ bool must not be stored in a VARIANT_BOOL directly.
VARIANT_BOOL Bool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

CORVCOMMessageFile::CORVCOMMessageFile() = default;
CORVCOMMessageFile::~CORVCOMMessageFile() = default;

HRESULT CORVCOMMessageFile::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVMessageFile, Via<IDispatch, IORVMessageFile>, ISupportErrorInfo>(this, riid,
                                                                                                ppv);
}

// A catalogue that turns out invalid is still kept and the call still returns S_OK; callers have
// to look at valid.
HRESULT CORVCOMMessageFile::Init(BSTR folder, BSTR fileName, BSTR language, VARIANT_BOOL* valid) {
    if (!valid)
        return E_POINTER;
    return Guard([&] {
        // The old catalogue is destroyed before the new one is built, so the two never exist
        // together.
        catalogue_.reset();
        catalogue_ =
            std::make_unique<ORVMessage>(ORVComText(folder), ORVComText(fileName), ORVComText(language));
        *valid = Bool(catalogue_->IsValid());
        return S_OK;
    });
}

HRESULT CORVCOMMessageFile::GetLanguage(BSTR* language) {
    if (!language)
        return E_POINTER;
    *language = nullptr;
    return Guard([&] {
        if (catalogue_)
            *language = ORVComNewBstr(catalogue_->GetLanguage());
        return S_OK;
    });
}

// Without a catalogue the language is not remembered for a later Init; valid is false and the call
// succeeds.
HRESULT CORVCOMMessageFile::SetLanguage(BSTR language, VARIANT_BOOL* valid) {
    if (!valid)
        return E_POINTER;
    return Guard([&] {
        if (!catalogue_) {
            *valid = VARIANT_FALSE;
            return S_OK;
        }
        catalogue_->SetLanguage(ORVComText(language));
        *valid = Bool(catalogue_->IsValid());
        return S_OK;
    });
}

HRESULT CORVCOMMessageFile::IsValid(VARIANT_BOOL* valid) {
    if (!valid)
        return E_POINTER;
    *valid = Bool(catalogue_ && catalogue_->IsValid());
    return S_OK;
}

HRESULT CORVCOMMessageFile::FormatMessage(int32_t number, VARIANT p1, VARIANT p2, VARIANT p3, VARIANT p4,
                                          VARIANT p5, VARIANT p6, BSTR* text) {
    if (!text)
        return E_POINTER;
    *text = nullptr;
    return Guard([&] {
        // The fallback stays in catalogue_, so later language and validity calls act on it until
        // Init replaces it.
        if (!catalogue_)
            catalogue_ =
                std::make_unique<ORVMessage>(KXString(), KXString(u"<not specified>"), KXString(u"ENU"));
        const KXString arguments[] = {ArgumentText(p1), ArgumentText(p2), ArgumentText(p3),
                                      ArgumentText(p4), ArgumentText(p5), ArgumentText(p6)};
        *text = ORVComNewBstr(catalogue_->FetchMessage(number, arguments[0], arguments[1], arguments[2],
                                                       arguments[3], arguments[4], arguments[5]));
        return S_OK;
    });
}
