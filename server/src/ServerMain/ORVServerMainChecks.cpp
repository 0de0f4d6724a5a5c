// What the main reads straight from the repository (system parameters, the version), the usage
// listing of its repository connection and the repository's name.
#include <mutex>

#include "AdoConnection.h"
#include "KXStringStream.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVPropertyText.h"
#include "ServerMain/ORVServerMain.h"
#include "model/ORVClass.h"
#include "model/ORVIterator.h"
#include "model/ORVTransaction.h"
#include "util/ORVNoCase.h"

namespace {

using Guard = ORVOrderedGuard;

// Compared as text with the repository's VERSION parameter.
constexpr char16_t kRepositoryVersion[] = u"2.3.0";

// The first object the condition selects; status not OK when there is none.
ORVStatus FirstObject(ORVClass& cls, const KXString& condition, ORVObject& object) {
    ORVIterator rows = cls.GetIterator(condition, KXString(), 0);
    ORVStatus step = rows.GetNext();
    if (step.IsOk()) {
        object = rows.GetObject();
    }
    return step;
}

}  // namespace

// Finds the value in two steps: the type's name leads to its TYPENUMBER, which selects the
// parameter row by PARAMNUMBER. With raise the value is increased by one in the repository and the
// new value is returned. Errors are gathered in status while the repository is locked and thrown
// by Fail() afterwards, so a caller that gets a result has a valid one.
ORVData ORVServerMain::LoadSystemParameters(const KXString& typeName, bool raise) {
    ORVData result(-1);
    ORVStatus status;
    {
        const Guard repository(RepositoryLock());
        ORVClass* types = ORVAdapter::gGetClassP(u"ORVConfig::ORV_SYSPARAMTYPE");
        ORVClass* parameters = ORVAdapter::gGetClassP(u"ORVConfig::ORV_SYSPARAM");
        ORVObject type;
        ORVObject parameter;
        KXString condition;
        // Both classes must be known to the adapter before either is queried; the message names
        // the type class if that one is missing, otherwise the parameter class.
        if (!types || !parameters) {
            status = ORVServerStatus(ORV::Fatal, 5135, __FILE__, __LINE__, types ? u"SYS_PARAM" : u"SYS_PARAMTYPE");
        } else if (!FirstObject(*types, u"TYPENAME = " + ORVData(typeName).AsString(u"", u'\''), type).IsOk()) {
            status = ORVServerStatus(ORV::Fatal, 5136, __FILE__, __LINE__, typeName);
        } else {
            // A TYPENUMBER of 7 gives the condition "PARAMNUMBER = 7". The text is kept because
            // the error messages below quote it.
            condition.Format(u"PARAMNUMBER = %d", type.GetData(u"TYPENUMBER").AsInteger(-1));
            if (!FirstObject(*parameters, condition, parameter).IsOk()) {
                status = ORVServerStatus(ORV::Fatal, 5136, __FILE__, __LINE__, condition);
            }
        }
        // A plain read takes the value from the row just found and needs no transaction.
        if (status.IsOk() && !raise) {
            result = parameter.GetData(u"PARAMVALUE");
        } else if (status.IsOk()) {
            // Read again with the row's lock inside the transaction that writes it: a raise of
            // another process waits for this one's commit and then reads the raised value.
            ORVTransaction write(u"RaiseSystemParameter", GetRepositoryConnection(), ORV::Rollback, &status);
            // The first column of the row found above serves as the key for reading it again. If
            // the transaction did not start, an invalid object stands in, so that both failures
            // are handled by the next test.
            const std::vector<ORVData> key{parameter.GetData(0u)};
            ORVObject locked = write.IsActive() ? parameters->GetObject(0, key, true, 3) : ORVObject();
            if (!locked.IsValid()) {
                status.Add(ORVAdapter::gGetError(true));
                // The adapter may have left no error of its own, for instance when the row is
                // simply not there. Adding 5136 makes sure the status is not OK and the caller
                // does not receive the initial -1 as a value.
                if (!status.IsError()) {
                    status.Add(ORVServerStatus(ORV::Fatal, 5136, __FILE__, __LINE__, condition));
                }
            } else {
                // A stored 41 is saved and returned as 42. A value that cannot be read as a number
                // falls back to -1 and so becomes 0.
                result = ORVData(locked.GetData(u"PARAMVALUE").AsInteger64(-1) + 1, ORV::Integer);
                status.Add(locked.SetData(u"PARAMVALUE", result));
                if (!status.IsError()) {
                    status.Add(locked.Save());
                }
                // Commits only when setting and saving both went through; otherwise the
                // transaction ends uncommitted, with the rollback chosen at its construction.
                if (!status.IsError()) {
                    status.Add(write.Commit());
                }
            }
        }
    }
    // Outside the lock: failing aborts the slaves.
    if (!status.IsOk()) {
        Fail(status);
    }
    return result;
}

// The texts must be identical, so a newer repository is refused just like an older one. The status
// carries the expected and the found version, and Fail() throws it.
void ORVServerMain::CheckRepositoryVersion() {
    const KXString found = LoadSystemParameters(u"VERSION", false).AsString();
    if (found != kRepositoryVersion) {
        ORVStatus status = ORVServerStatus(ORV::Fatal, 5125, __FILE__, __LINE__);
        status.SetContext(ORVServerText(5126), ORVData(kRepositoryVersion));
        status.SetContext(ORVServerText(5127), ORVData(found));
        Fail(status);
    }
}

// Lists the connect properties it is given first, with their mandatory or optional marking, and
// then the server's own switches, which are all shown as optional.
void ORVServerMain::PrintUsage(ORVPropertyCollection& connectProperties) {
    ErrStream << ORVServerText(5004) << u": " << ORVServerText(5001) << std::endl;
    for (const ORVProperty& property : connectProperties) {
        KXString valueText;
        if (property.HasChoice()) {
            valueText = u"(";
            // The separator is left out before the first choice, so the choices A and B give "(A,
            // B)".
            for (size_t i = 0; i < property.GetChoice().size(); ++i) {
                valueText += (i ? u", " : u"") + property.GetChoice()[i];
            }
            valueText += u")";
        } else {
            valueText = ORVServerText(5023);
        }
        PrintUsageLine(property.Name(), valueText, !property.IsMandatory());
    }
    // A nonzero message number is looked up as the value's description. With 0 the literal text is
    // used, and a null text there leaves the switch without a value.
    const struct {
        const char16_t* name;
        int32_t message;  // 0: no value
        const char16_t* text;
    } fixed[] = {
        {u"Profile", 5019, nullptr},      {u"Instances", 5223, nullptr},    {u"Arg", 5221, nullptr},
        {u"Verbose", 0, u"0, 1, 2"},     {u"[No]Console", 0, nullptr},      {u"ConsoleToFile", 5222, nullptr},
        {u"Language", 5063, nullptr},     {u"ImportScript", 5179, nullptr}, {u"ExportScript", 5180, nullptr},
        {u"DeleteScript", 0, nullptr},    {u"Validate", 0, nullptr},        {u"Force", 0, nullptr},
        {u"Version", 0, nullptr},         {u"NoTimeout", 0, nullptr},       {u"ConnectionTimeout", 5224, nullptr},
        {u"RegServer", 0, nullptr},       {u"UnregServer", 0, nullptr},     {u"UserId", 0, nullptr},
    };
    for (const auto& line : fixed) {
        PrintUsageLine(line.name, line.message ? ORVServerText(line.message) : KXString(line.text), true);
    }
    ErrStream << u"\n" << std::endl;
}

// An optional name with a value comes out as a tab and then [ /Verbose:"0, 1, 2" ]; a mandatory
// one lacks the brackets, and without a value the colon and quotes are dropped.
void ORVServerMain::PrintUsageLine(const KXString& name, const KXString& valueText, bool optional) {
    // One write per line: each write to the error stream is delivered, and fired, on its own.
    KXStringStream line;
    line << u"\t" << (optional ? u"[ " : u"") << u"/" << name;
    if (!valueText.IsNull()) {
        line << u":\"" << valueText << u"\"";
    }
    line << (optional ? u" ]" : u"");
    if (name == u"DataSource") {
        line << u"  (Oracle)";
    } else if (name == u"Server") {
        line << u"      (SQLServer)";
    }
    ErrStream << line.GetStr() << std::endl;
}

HRESULT ORVServerMain::get_ServerName(BSTR* name) {
    if (!name) {
        return E_POINTER;
    }
    // No exception may cross the COM boundary, so whatever is thrown becomes E_FAIL. On success
    // the caller owns the string and has to free it.
    try {
        const KXString text = loaded_.RepositoryName();
        *name = orvcom::Bstr(std::u16string_view(text.c_str(), text.Length())).Detach();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}
