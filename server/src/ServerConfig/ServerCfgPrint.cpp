// The configuration listing: one element a line, each after a line break, top-level elements indented
// by two blanks and every nested level by two more.
#include <ostream>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ServerCfg.h"

namespace ServerCfg {

namespace {

constexpr char16_t kIndent[] = u"  ";
constexpr char16_t kNested[] = u"    ";
// One fixed text for secret values, so the listing does not show their length either.
constexpr char16_t kMasked[] = u"********";
// Single bits of FieldCouple::editMode, each with its own description in EditModeTypeTable. A bit
// missing from this list would not be printed.
constexpr int32_t kEditModeBits[] = {1, 2, 4, 8, 16};

// Writes no line break before itself, so the caller has to put one; field lines are set two blanks
// deeper than indent.
void PrintClassCouple(std::wostream& stream, const ClassCouple& couple, const KXString& indent) {
    stream << indent << couple.sourceType->name << L'.' << couple.sourceClass << L" --> "
           << couple.destinationType->name << L'.' << couple.destinationClass;
    for (const FieldCouple& field : couple.fieldCouples) {
        stream << L"\n  " << indent << field.sourceField << L" --> " << field.destinationField << L" (";
        bool first = true;
        for (const int32_t bit : kEditModeBits) {
            // An edit mode of 5 prints the descriptions for 1 and 4 with a comma between them; 0
            // leaves the brackets empty.
            if (field.editMode & bit) {
                stream << (first ? L"" : L", ") << TypeDescriptionText(EditModeTypeTable, bit);
                first = false;
            }
        }
        stream << L')';
    }
    // An empty line sets off a couple with fields; one without them stays a single line.
    if (!couple.fieldCouples.empty()) {
        stream << L'\n';
    }
}

}  // namespace

// The type names and descriptions come from the type tables, so these have to be loaded or the
// listing lacks its texts.
std::wostream& Cfg::Print(std::wostream& stream) const {
    stream << L'\n' << ORVServerText(5027) << L':';
    for (const auto& [id, type] : compTypes) {
        stream << L'\n' << kIndent << type->name << L" (" << type->adapterName << L')';
        for (const CompInstance* instance : type->instances) {
            stream << L'\n' << kNested << instance->name;
        }
        stream << L'\n';
    }

    stream << L'\n' << ORVServerText(5028) << L':';
    for (const auto& [id, couple] : compTypeCouples) {
        stream << L'\n' << kIndent << couple->type1->name << L" <--> " << couple->type2->name;
        for (const CompInstCouple* instances : couple->instanceCouples) {
            stream << L'\n' << kNested << instances->instance1->name << L" <--> "
                   << instances->instance2->name;
        }
        if (!couple->instanceCouples.empty()) {
            stream << L'\n';
        }
        for (const auto& [key, classCouple] : couple->classCouples) {
            stream << L'\n';
            PrintClassCouple(stream, *classCouple, kNested);
        }
        if (!couple->classCouples.empty()) {
            stream << L'\n';
        }
    }

    stream << L'\n' << ORVServerText(5029) << L':';
    // Groups lie in the same map as profiles, so both are listed here, each through its own Print.
    // The members of a group therefore appear again as entries of their own.
    for (const auto& [key, profile] : profiles) {
        stream << L'\n';
        profile->Print(stream, kIndent, true);
    }

    stream << L'\n' << ORVServerText(5099) << L':';
    for (const auto& [id, parameter] : sysParams) {
        // The line gives the id of the record, then the name for its parameter number; the two
        // numbers are independent.
        stream << L'\n' << kIndent << parameter->id << L'-'
               << TypeNameText(SysParamTypeTable, parameter->paramNumber) << L": ";
        parameter->value.Dump(stream);
    }

    stream << L"\n\n" << ORVServerText(5100) << L':';
    for (const KXSmartPtr<PropertyRow>& row : properties) {
        // A property without a table name gets text 5102 in its place.
        stream << L'\n' << kIndent << row->id << L'-'
               << (row->tableName.IsNull() ? ORVServerText(5102) : row->tableName) << L": " << row->name
               << L"= ";
        // The mask depends only on the row's secret mark, not on the property's name.
        if (row->secret) {
            stream << kMasked;
        } else {
            row->value.Dump(stream);
        }
    }
    stream << L'\n';
    return stream;
}

}  // namespace ServerCfg
