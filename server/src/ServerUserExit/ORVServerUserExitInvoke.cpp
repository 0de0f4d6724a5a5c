// The invokers: one per shape of a hook's arguments. Each wraps the natives as script objects, calls
// the row's procedure and takes back what the procedure returned or changed.
#include "ORVServer/ORVServerMessage.h"
#include "ServerUserExit/ORVApplicationInfo.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "ServerUserExit/ORVUserExitCall.h"
#include "ServerUserExit/ORVUserExitStatus.h"
#include "com/ORVComClass.h"
#include "com/ORVComConnection.h"
#include "com/ORVComDataObject.h"
#include "com/ORVComProperties.h"
#include "com/ORVComStatus.h"
#include "com/ORVComUtil.h"
#include "message/ORVLibMessage.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVObject.h"
#include "status/ORVExceptions.h"

using orvcom::ComPtr;
using orvcom::Variant;

namespace {

constexpr int32_t kObjectNotWrapped = 5176;
constexpr int32_t kClassNotWrapped = 5177;
constexpr int32_t kConnectionNotWrapped = 5178;
constexpr int32_t kPropertiesNotWrapped = 5240;
constexpr int32_t kStatusObjectNotMade = 5055;
// Looked up with ORVLibMessageText, unlike the numbers above, which go through ORVServerText.
constexpr int32_t kNoProcedure = 3110;

// The status of an invoker that made no script object; its message waits in the LogMsg.
ORVStatus NotWrapped() {
    return ORVStatus(ORV::Fatal, ORVStatusNumber::StopTransfer);
}

Variant Text(const KXString& text) {
    // The view takes its length from the string itself and does not search for a terminator.
    return Variant::Str(std::u16string_view(text.c_str(), text.Length()));
}

KXString ClassName(const ORVObject& object) {
    const ORVClass* cls = object.GetClassP();
    // An object without a class gives an empty name, so the "not wrapped" message can be built for
    // the very object that failed for lack of a class.
    return cls ? cls->GetName() : KXString();
}

// The pointers lead into the given vector, in argument order, so it must outlive the call and must
// not grow afterwards. The callers therefore call this last, while passing the arguments to
// CallProcedure.
std::vector<VARIANT*> Pointers(std::vector<Variant>& values) {
    std::vector<VARIANT*> args;
    args.reserve(values.size());
    for (Variant& value : values) {
        args.push_back(&value);
    }
    return args;
}

}  // namespace

// Answered by the object-text and changed-object invokers when their row has no procedure; the
// other invokers answer OK. A new status is made on each call and only the text is kept.
ORVStatus ORVServerUserExit::MissingProcedureWarning() {
    // The library's own warning, as ORVWarningFromMessage makes it; its text is read once, since
    // some hooks without a procedure answer it for every object.
    if (missingProcedureText_.IsNull()) {
        missingProcedureText_ = ORVLibMessageText(kNoProcedure, KXFormatArgs());
    }
    return ORVErrorCondition(ORV::Warning, kNoProcedure, nullptr, 0, missingProcedureText_);
}

ORVStatus ORVServerUserExit::WrapConnection(ORVConnection* connection, ComPtr<IDispatch>& connectionObject) {
    connectionObject = GetConnectionObject(connection);
    if (!connectionObject) {
        // The message must be set before returning, because the status from NotWrapped carries no
        // text of its own. A null connection is reported with an empty name.
        GetLogMsg().SetFatal(
            ORVServerText(kConnectionNotWrapped, connection ? connection->GetName() : KXString()));
        return NotWrapped();
    }
    return ORVStatus();
}

ORVStatus ORVServerUserExit::WrapClass(ORVClass* cls, ComPtr<IDispatch>& classObject) {
    // A class of the action's own connections is under their objects: the script sees one object.
    if (!application_->GetActionClassObject(cls, classObject)) {
        ComPtr<IDispatch> connectionObject;
        const ORVStatus status = WrapConnection(cls ? cls->GetConnectionP() : nullptr, connectionObject);
        // WrapConnection has already put its message in the LogMsg, so its status is passed on and
        // no class message replaces it.
        if (!status.IsOk()) {
            return status;
        }
        classObject = GetClassObject(cls, connectionObject.Get());
    }
    // Checks both ways of getting the object, also the case where the application knows the class
    // but hands back no object for it.
    if (!classObject) {
        GetLogMsg().SetFatal(ORVServerText(kClassNotWrapped, cls ? cls->GetName() : KXString()));
        return NotWrapped();
    }
    return ORVStatus();
}

// A place of 0 or more names a slot of argumentObjects_ whose wrapper may be reused; a negative
// place goes through GetDataObject. An object without a class is not wrapped at all and ends in
// the fatal message.
ORVStatus ORVServerUserExit::WrapObject(const ORVObject& object, ComPtr<IDispatch>& objectObject, int32_t place) {
    // Emptied first so that the test at the end speaks of this call and not of a pointer the
    // caller left in it.
    objectObject.Reset();
    ComPtr<IDispatch> classObject;
    if (object.GetClassP()) {
        const ORVStatus status = WrapClass(object.GetClassP(), classObject);
        if (!status.IsOk()) {
            return status;
        }
        objectObject = place >= 0 ? ArgumentDataObject(static_cast<size_t>(place), object, classObject.Get())
                                  : GetDataObject(object, classObject.Get());
    }
    if (!objectObject) {
        GetLogMsg().SetFatal(ORVServerText(kObjectNotWrapped, ClassName(object)));
        return NotWrapped();
    }
    return ORVStatus();
}

ComPtr<IDispatch> ORVServerUserExit::ArgumentDataObject(size_t place, const ORVObject& object,
                                                        IDispatch* classObject) {
    ArgumentObject& kept = argumentObjects_[place];
    // Reuse needs all of these. A count of 1 means only this place still holds the wrapper; were a
    // script holding it too, repointing would switch the object under that script. The parent must
    // match because Repoint is given only the object and not a class.
    if (kept.wrapper && kept.wrapper->RefCount() == 1 && kept.wrapper->GetParent() == classObject &&
        object.GetInternalObjectP()) {
        kept.wrapper->Repoint(object);
        return kept.object;
    }
    // The old wrapper is let go before a new one is tried, so each early return below leaves the
    // place empty. A script that still holds the old wrapper keeps it alive through its own
    // reference.
    kept = {};
    if (!object.GetInternalObjectP()) {
        return nullptr;
    }
    ComPtr<IDispatch> made;
    CORVCOMObject::Factory::Object* wrapper = nullptr;
    if (FAILED(CORVCOMObject::Factory::CreateInstance({object, classObject, 0}, made.Put(), &wrapper))) {
        return nullptr;
    }
    // Kept only under a class object the Application object keeps for the action, so that the place
    // holds nothing past the action's end (the main, which has no action, keeps none).
    ComPtr<IDispatch> actionClass;
    if (application_->GetActionClassObject(object.GetClassP(), actionClass) && actionClass.Get() == classObject) {
        // The first member holds the reference, the second is the bare pointer used for RefCount
        // and Repoint, so they are set and cleared together. With two saves in a row under one
        // class object, the first makes the wrapper and the second finds it here and repoints it.
        kept = {made, wrapper};
    }
    return made;
}

void ORVServerUserExit::LetArgumentObjectsGo() {
    for (ArgumentObject& kept : argumentObjects_) {
        // A wrapper nobody else holds is pointed at an empty object: it stays for the next call
        // but no longer refers to the last one's data. If a script kept it, the place gives it up
        // and the script's wrapper goes on showing the same object. An empty place also takes the
        // second branch, where clearing changes nothing.
        if (kept.wrapper && kept.wrapper->RefCount() == 1) {
            kept.wrapper->Repoint(ORVObject());
        } else {
            kept = {};
        }
    }
}

ORVStatus ORVServerUserExit::InvokeOpenConnectionHook(
    int32_t moduleIndex, int32_t row, int32_t acceptedResults, const KXString& instanceName,
    const KXSmartPtr<ORVPropertyCollection>& connectProperties) {
    return InCall([&] {
        // Asked before anything is wrapped, so a hook without a procedure costs no script objects
        // and cannot fail on them.
        if (!HasHookProcedure(moduleIndex, row)) {
            return ORVStatus();
        }
        // The script changes the connect properties themselves through this collection.
        ComPtr<IORVProperties> properties;
        if (FAILED(CDefaultPropertyDelegate::CreatePropertyCollection(GetApplicationDispatch(),
                                                                      connectProperties, properties.Put()))) {
            GetLogMsg().SetFatal(ORVServerText(kPropertiesNotWrapped, instanceName));
            return NotWrapped();
        }
        std::vector<Variant> values;
        values.push_back(Text(instanceName));
        values.push_back(Variant::Dispatch(properties.Get()));
        // The empty braces say that neither a text nor a target is taken back; what the script
        // changes reaches the caller through the collection.
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure,
                             acceptedResults, Pointers(values), {});
    });
}

ORVStatus ORVServerUserExit::InvokeConnectionHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                                  ORVConnection* first, ORVConnection* second,
                                                  bool passNothing) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return ORVStatus();
        }
        std::vector<Variant> values;
        // With passNothing a null connection holds its position as Nothing, without it the later
        // one moves up. A connection and a null give two arguments when passNothing is true and
        // one when it is false.
        for (ORVConnection* connection : {first, second}) {
            if (connection) {
                ComPtr<IDispatch> connectionObject;
                const ORVStatus status = WrapConnection(connection, connectionObject);
                if (!status.IsOk()) {
                    return status;
                }
                values.push_back(Variant::Dispatch(connectionObject.Get()));
            } else if (passNothing) {
                values.push_back(Variant::Dispatch(nullptr));
            }
        }
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure,
                             acceptedResults, Pointers(values), {});
    });
}

ORVStatus ORVServerUserExit::InvokeServiceHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                               const KXString& serviceName, ORVConnection* connection,
                                               IDispatch* serviceParameters) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return ORVStatus();
        }
        ComPtr<IDispatch> connectionObject;
        // The connection is not optional here: a null one is not skipped as in
        // InvokeConnectionHook but goes to WrapConnection, and without an object for it the
        // procedure is not called.
        const ORVStatus wrapped = WrapConnection(connection, connectionObject);
        if (!wrapped.IsOk()) {
            return wrapped;
        }
        std::vector<Variant> values;
        values.push_back(Text(serviceName));
        values.push_back(Variant::Dispatch(connectionObject.Get()));
        values.push_back(Variant::Dispatch(serviceParameters));
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure,
                             acceptedResults, Pointers(values), {});
    });
}

ORVStatus ORVServerUserExit::InvokeClassPairHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                                 ORVClass* source, ORVClass* target) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return ORVStatus();
        }
        std::vector<Variant> values;
        // The source always comes first and neither class is ever left out, so the procedure gets
        // exactly two arguments or is not called.
        for (ORVClass* cls : {source, target}) {
            ComPtr<IDispatch> classObject;
            const ORVStatus status = WrapClass(cls, classObject);
            if (!status.IsOk()) {
                return status;
            }
            values.push_back(Variant::Dispatch(classObject.Get()));
        }
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure,
                             acceptedResults, Pointers(values), {});
    });
}

ORVStatus ORVServerUserExit::InvokeUserExitHook(int32_t moduleIndex, int32_t row, int32_t acceptedResults,
                                                const ORVObject& source, ORVObject* target, bool passIsNew,
                                                bool isNew) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return ORVStatus();
        }
        // Made first, so that it runs once the call's own references to the arguments are gone.
        struct AfterTheCall {
            ORVServerUserExit& host;
            // Locals are destroyed in reverse order, so the values and object pointers below go
            // first and the count of an unshared wrapper can be back at 1 here. Declared after
            // them, this would find the arguments still held and empty the places after each call.
            // It also runs on the early returns.
            ~AfterTheCall() { host.LetArgumentObjectsGo(); }
        } afterTheCall{*this};
        std::vector<Variant> values;
        values.reserve(3);
        ComPtr<IDispatch> sourceObject;
        // Source and target use places 0 and 1, so each can reuse its own wrapper from the
        // previous call.
        ORVStatus status = WrapObject(source, sourceObject, 0);
        if (!status.IsOk()) {
            return status;
        }
        values.push_back(Variant::Dispatch(sourceObject.Get()));
        // A missing or invalid target is left out and not passed as Nothing, so the flag moves up.
        // A save with a target passes source, target and flag; a save of one object passes the
        // object and flag; a delete passes only the object.
        if (target && target->IsValid()) {
            ComPtr<IDispatch> targetObject;
            status = WrapObject(*target, targetObject, 1);
            if (!status.IsOk()) {
                return status;
            }
            values.push_back(Variant::Dispatch(targetObject.Get()));
        }
        if (passIsNew) {
            values.push_back(Variant::Bool(isNew));
        }
        // The first slot would take a returned text and is unused here. The second offers the
        // caller's target for taking back, even when the target was invalid and not among the
        // arguments.
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure,
                             acceptedResults, Pointers(values), {nullptr, target});
    });
}

ORVStatus ORVServerUserExit::InvokeChangedObjectHook(int32_t moduleIndex, int32_t row, int32_t,
                                                     const ORVObject& first, ORVObject& second,
                                                     ORVObject& third) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return MissingProcedureWarning();
        }
        KXScriptLogMsg& logMsg = GetLogMsg();
        std::array<Variant, 3> values;
        const std::array<const ORVObject*, 3> objects = {&first, &second, &third};
        for (size_t i = 0; i < objects.size(); ++i) {
            const ORVObject& object = *objects[i];
            // An invalid object stays in its position as Nothing, so this procedure always gets
            // three arguments, unlike in InvokeUserExitHook.
            values[i] = Variant::Dispatch(nullptr);
            if (!object.IsValid()) {
                continue;
            }
            // A class object of its own, under the Classes of the object's connection when there is one.
            ComPtr<IORVClass> classObject;
            // The bare pointer is needed for InitParent, which is called on the implementation and
            // not through the interface; classObject holds the reference meanwhile.
            CORVCOMClass::Factory::Object* made = nullptr;
            if (SUCCEEDED(
                    CORVCOMClass::Factory::CreateInstance(object.GetClassP(), classObject.Put(), &made))) {
                ComPtr<IDispatch> connectionObject;
                WrapConnection(object.GetConnectionP(), connectionObject);
                ComPtr<IORVConnection> connection;
                ComPtr<IORVClasses> classes;
                if (connectionObject &&
                    SUCCEEDED(connectionObject->QueryInterface(IORVConnection::iid, connection.PutVoid())) &&
                    SUCCEEDED(connection->get_Classes(classes.Put())) && classes) {
                    // Held for the class object's whole life: nobody keeps it in a member.
                    made->InitParent(classes.Get(), 0);
                }
            }
            const ComPtr<IDispatch> objectObject =
                classObject ? GetDataObject(object, classObject.Get()) : nullptr;
            if (!objectObject) {
                logMsg.SetFatal(ORVServerText(kObjectNotWrapped, ClassName(object)));
                return NotWrapped();
            }
            values[i] = Variant::Dispatch(objectObject.Get());
        }
        // The last two arguments go by reference so that the script can put other objects in their
        // place. What it assigns arrives in values[1] and values[2], which are read after the run.
        // The first argument is not wrapped this way.
        Variant secondRef = Variant::ByRef(&values[1]);
        Variant thirdRef = Variant::ByRef(&values[2]);
        // The name comes from the fixed row, while the check above uses the row parameter, so
        // callers must pass kOnChangedObject.
        const KXString procName = UserExitHookTable[kOnChangedObject].procedure;
        Variant result;
        const bool ran = Run(procName, moduleIndex, {&values[0], &secondRef, &thirdRef}, result);
        ORVStatus status;
        // A failed run alone is not enough: the global communication failure must hold an error
        // too. Other failed runs are judged by the LogMsg, and when its kind is neither None nor
        // Warning nothing is taken back either.
        if (!ran && ORVCommFailureException::GetGlbCommFailureException().GetStatus().IsError()) {
            // Broken off with the connection: nothing is taken back.
            status = MakeMessageError(ORVStatusNumber::StopTransfer);
        } else if (logMsg.GetKind() == KXScriptLogMsg::None || logMsg.GetKind() == KXScriptLogMsg::Warning) {
            // The arguments went in as dispatch values, so even untouched ones need this change
            // before punkVal may be read. A value that cannot become VT_UNKNOWN fails the test
            // below and the result is refused.
            for (Variant* value : {&values[1], &values[2]}) {
                if (value->vt != VT_UNKNOWN) {
                    value->ChangeType(VT_UNKNOWN);
                }
            }
            // Script functions often return a smaller integer type, which is widened here. An
            // empty result, as from a procedure that sets none, becomes 0 under the usual VARIANT
            // conversion.
            if (result.vt != VT_I4) {
                result.ChangeType(VT_I4);
            }
            bool accepted = false;
            // A result of 2 drops the object: the status gets both errors, and second and third
            // keep what the caller gave. It counts as accepted, so RefuseResult is not called
            // although the status is an error.
            if (result.vt == VT_I4 && result.lVal == 2) {
                status = MakeMessageError(ORVStatusNumber::ObjectFailed);
                status.Add(MakeMessageError(ORVStatusNumber::DropObject));
                accepted = true;
            } else if (result.vt == VT_I4 && result.lVal == 0 && values[1].vt == VT_UNKNOWN &&
                       values[2].vt == VT_UNKNOWN) {
                second = CORVCOMUtil::GetORVObjectFromIUnknown(values[1].punkVal);
                third = CORVCOMUtil::GetORVObjectFromIUnknown(values[2].punkVal);
                // Nothing is a valid answer, so a null pointer passes although its object is
                // invalid. A pointer that is set must lead to a valid object; one of a foreign
                // kind is refused.
                accepted =
                    (!values[1].punkVal || second.IsValid()) && (!values[2].punkVal || third.IsValid());
            }
            if (!accepted) {
                RefuseResult(moduleIndex, procName);
            }
        }
        // Done on each path after the run, so messages the script logged reach the caller also
        // when the object is dropped or the result refused.
        AppendLogMsgToStatus(status);
        return status;
    });
}

ORVStatus ORVServerUserExit::InvokeClassTextHook(int32_t moduleIndex, int32_t row, ORVClass* cls,
                                                 KXString& text) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return ORVStatus();
        }
        ComPtr<IDispatch> classObject;
        const ORVStatus wrapped = WrapClass(cls, classObject);
        if (!wrapped.IsOk()) {
            return wrapped;
        }
        std::vector<Variant> values;
        values.push_back(Variant::Dispatch(classObject.Get()));
        // The present text is passed by value, so assigning to the argument does not reach the
        // caller; the answer is the returned text, which CallProcedure is given &text for.
        values.push_back(Text(text));
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure, kResultText,
                             Pointers(values), {&text, nullptr});
    });
}

ORVStatus ORVServerUserExit::InvokeObjectTextHook(int32_t moduleIndex, int32_t row, const ORVObject& object,
                                                  KXString& text) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return MissingProcedureWarning();
        }
        ComPtr<IDispatch> objectObject;
        const ORVStatus wrapped = WrapObject(object, objectObject);
        if (!wrapped.IsOk()) {
            return wrapped;
        }
        std::vector<Variant> values;
        values.push_back(Variant::Dispatch(objectObject.Get()));
        // Here text is only where the answer goes; its present content is not among the arguments,
        // unlike in InvokeClassTextHook.
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure, kResultText,
                             Pointers(values), {&text, nullptr});
    });
}

ORVStatus ORVServerUserExit::InvokeNoArgumentHook(int32_t moduleIndex, int32_t row) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, row)) {
            return ORVStatus();
        }
        // No arguments, no result and nothing to take back: the procedure is called only for what
        // it does.
        return CallProcedure(moduleIndex, UserExitHookTable[static_cast<size_t>(row)].procedure,
                             kResultNothing, {}, {});
    });
}

ORVStatus ORVServerUserExit::InvokeCommunicationFailureHook(int32_t moduleIndex, const ORVStatus& failure,
                                                            ORVConnection* connection, bool& flag,
                                                            KXString& text) {
    return InCall([&] {
        if (!HasHookProcedure(moduleIndex, kOnCommunicationFailure)) {
            return ORVStatus();
        }
        ComPtr<IDispatch> connectionObject;
        const ORVStatus wrapped = WrapConnection(connection, connectionObject);
        if (!wrapped.IsOk()) {
            return wrapped;
        }
        ComPtr<IORVStatusObject> statusObject;
        if (FAILED(CORVCOMStatusObject::Factory::CreateInstance({failure, connectionObject.Get()},
                                                                statusObject.Put()))) {
            // This failure carries its message in the returned status itself, whereas the wrap
            // failures leave theirs in the LogMsg.
            return MakeErrorStatus(ORVServerText(kStatusObjectNotMade));
        }
        // These two live outside the vector because the script writes into them by reference, and
        // they are read again after the run.
        Variant flagValue = Variant::Bool(flag);
        Variant textValue = Text(text);
        std::vector<Variant> values;
        values.push_back(Variant::Dispatch(statusObject.Get()));
        values.push_back(Variant::Dispatch(connectionObject.Get()));
        values.push_back(Variant::ByRef(&flagValue));
        values.push_back(Variant::ByRef(&textValue));
        Variant ignored;
        // Both the procedure's result and whether it ran are ignored; the kind of the LogMsg alone
        // decides whether the answers count.
        Run(UserExitHookTable[kOnCommunicationFailure].procedure, moduleIndex, Pointers(values), ignored);
        const KXScriptLogMsg::Kind kind = GetLogMsg().GetKind();
        if (kind == KXScriptLogMsg::None || kind == KXScriptLogMsg::Warning) {
            // The type is checked first because a script may assign anything to a reference. If it
            // leaves a number here, the caller's flag stays as it was, and the text is guarded in
            // the same way.
            if (flagValue.vt == VT_BOOL) {
                // Compared with VARIANT_FALSE because a true VARIANT_BOOL is -1, not 1.
                flag = flagValue.boolVal != VARIANT_FALSE;
            }
            if (textValue.vt == VT_BSTR) {
                text = ORVComText(textValue.bstrVal);
            }
        }
        ORVStatus status;
        // The status starts as OK, so the caller learns only what is in the LogMsg, including an
        // error that kept flag and text from being taken back.
        AppendLogMsgToStatus(status);
        return status;
    });
}
