// From text to the compiled tree of one unit. Names are resolved afterwards, against the module the
// unit is added to (Resolver, VbsInterp.cpp).
#pragma once

#include <memory>
#include <string_view>

#include "ScriptControl.h"
#include "VbsAst.h"

namespace orvvbs {

struct CompileError {
    int32_t number;
    int32_t line;    // 1-based
    int32_t column;  // 0-based
};

// Code and statements may define procedures; an expression is one expression (Eval).
enum class UnitKind { Code, Statement, Expression };

// Throws CompileError.
std::unique_ptr<Unit> ParseUnit(std::u16string_view text, UnitKind kind);

}  // namespace orvvbs
