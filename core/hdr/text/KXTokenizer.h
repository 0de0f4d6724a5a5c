// Splits a writable text in place at separator units and collects pointers to the pieces, without
// copying them: each separator is overwritten with 0. The pointers are valid as long as the text is.
#pragma once

#include "KXString.h"
#include "KXVector.h"

class KXTokenizer {
public:
    // Separators blank and tab; no empty tokens.
    KXTokenizer();

    void SetSeparators(const char16_t* separators) { separators_ = separators; }
    void AllowEmptyTokens(bool allow) noexcept { allowEmptyTokens_ = allow; }
    bool AllowEmptyTokens() const noexcept { return allowEmptyTokens_; }

    // Appends one pointer per token to out (which is not cleared), in text order. Without empty
    // tokens, runs of separators separate like one; with them, each separator ends a token, so that
    // with "@" the text "@@5@A" gives "", "", "5", "A" and "a@" gives "a", "". An empty text gives no
    // token; with no separators the whole text is one token.
    void Tokenize(char16_t* text, KXPointerVector<char16_t*>& out) const;

private:
    KXString separators_;
    bool allowEmptyTokens_ = false;
};
