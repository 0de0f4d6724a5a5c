// Tokens of the script language. A whole text is turned into tokens before it is parsed, so the
// parser can look back (a call statement's first parenthesis is read again as an argument).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvvbs {

enum class Tok : uint8_t {
    End,      // end of the text
    NewLine,  // end of a line
    Colon,    // ':' between statements on one line
    Name,
    Integer,  // value in Number, with the subtype the literal has
    Real,
    String,
    Date,
    Plus, Minus, Star, Slash, Backslash, Caret, Amp, Eq, Ne, Lt, Le, Gt, Ge, LParen, RParen, Comma, Dot,
    // Keywords
    KwAnd, KwByRef, KwByVal, KwCall, KwCase, KwClass, KwConst, KwDim, KwDo, KwEach, KwElse, KwElseIf,
    KwEmpty, KwEnd, KwEqv, KwErase, KwExit, KwFalse, KwFor, KwFunction, KwGoTo, KwIf, KwImp, KwIn, KwIs,
    KwLet, KwLoop, KwMe, KwMod, KwNew, KwNext, KwNot, KwNothing, KwNull, KwOn, KwOption, KwOr,
    KwPrivate, KwPublic, KwReDim, KwSelect, KwSet, KwSub, KwThen, KwTo, KwTrue, KwUntil, KwWend,
    KwWhile, KwWith, KwXor,
};

struct Token {
    Tok kind = Tok::End;
    bool dotAfterSpace = false;  // a '.' preceded by a blank or a line start: a With member
    bool wide = false;           // an &H / &O literal of more than 16 bits: a Long even when small
    int32_t line = 1;            // 1-based
    int32_t column = 0;          // 0-based
    std::u16string text;         // names as written, string contents, date literal text
    int64_t integer = 0;
    double real = 0;
};

struct LexError {
    int32_t number;
    int32_t line;
    int32_t column;
};

// Throws LexError (1032 invalid character, 1033 unterminated string, 1031 invalid number, ...).
std::vector<Token> Tokenize(std::u16string_view text);

// Names compare without regard to case.
std::u16string FoldName(std::u16string_view name);
bool SameName(std::u16string_view a, std::u16string_view b);

}  // namespace orvvbs
