/*
 * Reads one system parameter at a time through a reused query and turns its text into a value of
 * the type the row names.
 */
#include "DMParam.h"

TParamDataModule::TParamDataModule(orvado::Connection connection, const ORVManagerDialect& dialect)
    : sysParamQuery_(std::move(connection)) {
    sysParamQuery_.setSql(dialect.SystemParameterQuery());
    sysParamQuery_.declareField(FieldDef{u"SYSPARAMID", FieldType::Integer, 0});
    sysParamQuery_.declareField(FieldDef{u"PARAMTYPE", FieldType::Integer, 0});
    sysParamQuery_.declareField(FieldDef{u"PARAMVALUE", FieldType::Text, 250});
}

orvado::Value TParamDataModule::GetParamValue(int32_t number) {
    // The query may still be open from the call before, and open() refuses a data set that is not
    // closed.
    sysParamQuery_.close();
    sysParamQuery_.setParam(u"PARAMNUMBER", number);
    sysParamQuery_.open();
    if (sysParamQuery_.isEmpty() || sysParamQuery_.field(u"SYSPARAMID").isNull()) {
        return orvado::Value::Null();
    }
    const DatasetField value = sysParamQuery_.field(u"PARAMVALUE");
    if (value.isNull()) {
        return orvado::Value::Null();
    }
    // The value as its type reads it; one that does not read so gives null.
    FieldDef as{u"PARAMVALUE", FieldType::Text, 0};
    bool isFlag = false;
    switch (sysParamQuery_.field(u"PARAMTYPE").asInteger()) {
        case 0:
            break;
        case 1:
        case 4:
        case 5:
            as.type = FieldType::Integer;
            break;
        case 2:
            as.type = FieldType::Float;
            break;
        case 3:
            as.type = FieldType::Integer;
            isFlag = true;
            break;
        default:
            return orvado::Value::Null();
    }
    // Only the conversion is guarded, so errors of the query above still reach the caller.
    try {
        const orvado::Value typed = Coerced(as, value.value());
        // A flag is compared as an integer: 1 gives true, while 0 or 2 gives false, not null.
        return isFlag ? orvado::Value(typed.AsInt() == 1) : typed;
    } catch (const DatasetError&) {
        return orvado::Value::Null();
    }
}
