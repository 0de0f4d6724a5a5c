/*
 * Implements error objects and their rendering as text. A KXError hands itself to its message
 * source for rendering, a KXErrorString carries its text directly, and KXErrorWithArgs adds typed
 * values that can be read back by index. KXErrorID wraps such an object, and a null one stands for
 * success. Each argument is a heap copy owned by its error and kept as a type tag with an untyped
 * pointer, so the tag decides how it is copied, read and freed.
 */
#include "KXError.h"

#include <cerrno>

#include "KXDateTime.h"
#include "KXDouble.h"
#include "KXMessageSource.h"

// Initialised at compile time, so static initialisers elsewhere can use it whatever order they run
// in.
constinit const KXFormatContext KXFormatContext::defaultContext;

// The result of the rendering call is dropped; the caller gets whatever text it left, made with a
// default context.
KXString KXErrorID::AsString() const {
    if (error_.IsNull()) {
        return KXString(u"SUCCESS");
    }
    KXString text;
    error_->AsString(text, KXFormatContext());
    return text;
}

KXError::KXError(const KXSmartPtrToConst<KXMessageSource>& source, int32_t code, Severity severity)
    : KXCountedImpl(code, severity), source_(source) {}

// The copy shares the message source with the original.
KXError::KXError(const KXError& other) : KXCountedImpl(other), source_(other.source_) {}

KXError& KXError::operator=(const KXError& other) {
    if (this != &other) {
        KXErrorI::operator=(other);
        source_ = other.source_;
    }
    return *this;
}

KXError::~KXError() = default;

KXSmartPtr<KXObjectI> KXError::QueryInterface(int id) const {
    if (id == KXIUID::Error) {
        return KXSmartPtr<KXObjectI>(const_cast<KXError*>(this));
    }
    return KXErrorI::QueryInterface(id);
}

// Without a source the text is emptied and the call still reports success, so an empty text is no
// sign of failure.
KXErrorID KXError::AsString(KXString& text, const KXFormatContext& context) const {
    if (source_.IsNull()) {
        text.Clear();
        return KXErrorID::Success;
    }
    // The source may be asked to render while the last other holder lets go of this error.
    const KXSmartPtrToConst<KXErrorI> self(this);
    return source_->AsString(text, self, context);
}

KXSmartPtrToConst<KXMessageSource> KXError::GetFormatter() const {
    return source_;
}

void KXError::SetFormatter(const KXSmartPtrToConst<KXMessageSource>& source) {
    source_ = source;
}

// Reads errno before anything is constructed, since the allocation of the message source could
// change it. Create the object directly after the failed call.
KXWinLastError::KXWinLastError() : KXWinLastError(errno) {}

KXWinLastError::KXWinLastError(int32_t code) : KXError(new RCMessageTableSource(nullptr), code) {}

KXErrorID KXErrorString::AsString(KXString& text, const KXFormatContext&) const {
    text = text_;
    return KXErrorID::Success;
}

KXErrorWithArgs::KXErrorWithArgs(const KXSmartPtrToConst<KXMessageSource>& source, int32_t code,
                                 Severity severity)
    : KXError(source, code, severity) {}

// The values are duplicated, so each error frees its own.
KXErrorWithArgs::KXErrorWithArgs(const KXErrorWithArgs& other) : KXError(other) {
    CopyParams(other.params_);
}

KXErrorWithArgs& KXErrorWithArgs::operator=(const KXErrorWithArgs& other) {
    // Needed for more than speed: on self-assignment ClearParams would free the very values that
    // are to be copied.
    if (this != &other) {
        KXError::operator=(other);
        ClearParams();
        CopyParams(other.params_);
    }
    return *this;
}

KXErrorWithArgs::~KXErrorWithArgs() {
    ClearParams();
}

KXSmartPtr<KXObjectI> KXErrorWithArgs::QueryInterface(int id) const {
    if (id == KXIUID::ErrorWithArgs) {
        return KXSmartPtr<KXObjectI>(const_cast<KXErrorWithArgs*>(this));
    }
    // Not through KXError: an error with arguments answers its own id only, never that of a plain error.
    return KXObjectI::QueryInterface(id);
}

// Takes ownership of value even on failure: if the list cannot grow, the value is freed before the
// exception goes on. The tag must match the type that was allocated, as FreeValue deletes by it.
// Returns the index for GetParam, 0 for the first argument.
uint32_t KXErrorWithArgs::AddParam(ErrorParamType type, void* value) {
    try {
        params_.push_back({type, value});
    } catch (...) {
        FreeValue({type, value});
        throw;
    }
    return static_cast<uint32_t>(params_.size() - 1);
}

uint32_t KXErrorWithArgs::AddParam(const double& value) {
    return AddParam(ParamDouble, new double(value));
}

uint32_t KXErrorWithArgs::AddParam(const int& value) {
    return AddParam(ParamInt, new int(value));
}

uint32_t KXErrorWithArgs::AddParam(const long& value) {
    return AddParam(ParamLong, new long(value));
}

uint32_t KXErrorWithArgs::AddParam(const KXString& value) {
    return AddParam(ParamString, new KXString(value));
}

uint32_t KXErrorWithArgs::AddParam(const KXDateTime& value) {
    return AddParam(ParamDateTime, new KXDateTime(value));
}

// Stored as a plain double under its own tag, so that GetParam can tell it from an argument added
// as double. All code that handles the stored pointer must treat it as a double.
uint32_t KXErrorWithArgs::AddParam(const KXDouble& value) {
    KXDouble stored;
    stored = value;
    return AddParam(ParamKXDouble, new double(stored.GetValue()));
}

void KXErrorWithArgs::ClearParams() noexcept {
    for (const Param& param : params_) {
        FreeValue(param);
    }
    params_.clear();
}

// Deleting through the untyped pointer is not possible, so the tag restores the type. A new
// argument type needs a case here, in CopyParams and in GetParameterValueAsString.
void KXErrorWithArgs::FreeValue(const Param& param) noexcept {
    switch (param.type) {
        case ParamDouble:
        case ParamKXDouble:
            delete static_cast<double*>(param.value);
            break;
        case ParamInt:
            delete static_cast<int*>(param.value);
            break;
        case ParamLong:
            delete static_cast<long*>(param.value);
            break;
        case ParamString:
            delete static_cast<KXString*>(param.value);
            break;
        case ParamDateTime:
            delete static_cast<KXDateTime*>(param.value);
            break;
        case ParamNone:
            break;
    }
}

// Appends to what is there, so assignment clears first. Going through the typed AddParam gives
// each value its own allocation, and the space reserved up front spares the list from growing step
// by step.
void KXErrorWithArgs::CopyParams(const std::vector<Param>& params) {
    params_.reserve(params_.size() + params.size());
    for (const Param& param : params) {
        switch (param.type) {
            case ParamDouble:
                AddParam(*static_cast<const double*>(param.value));
                break;
            case ParamKXDouble:
                AddParam(KXDouble(*static_cast<const double*>(param.value)));
                break;
            case ParamInt:
                AddParam(*static_cast<const int*>(param.value));
                break;
            case ParamLong:
                AddParam(*static_cast<const long*>(param.value));
                break;
            case ParamString:
                AddParam(*static_cast<const KXString*>(param.value));
                break;
            case ParamDateTime:
                AddParam(*static_cast<const KXDateTime*>(param.value));
                break;
            case ParamNone:
                break;
        }
    }
}

// The type must match exactly, with no conversion: an argument added as int and asked for as long
// gives false and leaves value unchanged. The cast is unchecked, so T must be the type stored
// under that tag.
template <class T>
bool KXErrorWithArgs::Read(T& value, ErrorParamType type, uint32_t index) const {
    if (index >= params_.size() || params_[index].type != type) {
        return false;
    }
    value = *static_cast<const T*>(params_[index].value);
    return true;
}

bool KXErrorWithArgs::GetParam(double& value, uint32_t index) const {
    return Read(value, ParamDouble, index);
}

bool KXErrorWithArgs::GetParam(int& value, uint32_t index) const {
    return Read(value, ParamInt, index);
}

bool KXErrorWithArgs::GetParam(long& value, uint32_t index) const {
    return Read(value, ParamLong, index);
}

bool KXErrorWithArgs::GetParam(KXString& value, uint32_t index) const {
    return Read(value, ParamString, index);
}

bool KXErrorWithArgs::GetParam(KXDateTime& value, uint32_t index) const {
    return Read(value, ParamDateTime, index);
}

bool KXErrorWithArgs::GetParam(KXDouble& value, uint32_t index) const {
    // Left unset until Read succeeds, and used only then.
    double stored;
    if (!Read(stored, ParamKXDouble, index)) {
        return false;
    }
    value = stored;
    return true;
}

// ParamNone stands for an index past the end, where GetParameterValue gives null.
KXErrorI::ErrorParamType KXErrorWithArgs::GetParameterType(uint32_t index) const {
    return index < params_.size() ? params_[index].type : ParamNone;
}

// The error keeps ownership, so the pointer is good only until the error is assigned to or
// destroyed. For ParamKXDouble it points to a double, not to a KXDouble.
const void* KXErrorWithArgs::GetParameterValue(uint32_t index) const {
    return index < params_.size() ? params_[index].value : nullptr;
}

// An index past the end gives an empty text. Only dates use the context; numbers are written the
// same way for every caller.
KXString KXErrorWithArgs::GetParameterValueAsString(uint32_t index, const KXExecContext& context) const {
    KXString text;
    if (index >= params_.size()) {
        return text;
    }
    const void* value = params_[index].value;
    switch (params_[index].type) {
        case ParamDouble:
        case ParamKXDouble:
            text.Format(u"%f", *static_cast<const double*>(value));
            break;
        case ParamInt:
            text.Format(u"%d", *static_cast<const int*>(value));
            break;
        case ParamLong:
            text.Format(u"%ld", *static_cast<const long*>(value));
            break;
        case ParamString:
            text = *static_cast<const KXString*>(value);
            break;
        case ParamDateTime: {
            const char16_t* format = context.GetFormatContext().GetDateTimeFormat();
            // An empty format in the context selects the default one. The pointer is read without
            // a test, so the context must supply a string. The time is shown in the local zone.
            static_cast<const KXDateTime*>(value)->AsString(
                text, *format ? format : KXDateTime::defaultStringFormat, KXDateTime::localTimeZone);
            break;
        }
        case ParamNone:
            break;
    }
    return text;
}
