/*
 * Splits zero-terminated text in place at the separators, so the tokens point into the caller's
 * buffer and are valid no longer than it is.
 */
#include "KXTokenizer.h"

KXTokenizer::KXTokenizer() : separators_(u" \t") {}

void KXTokenizer::Tokenize(char16_t* text, KXPointerVector<char16_t*>& out) const {
    if (!text || !*text) {
        return;
    }
    char16_t* token = nullptr;
    char16_t* p = text;
    for (; *p; ++p) {
        if (separators_.Find(*p) == KXString::npos) {
            if (!token) {
                token = p;
            }
            continue;
        }
        if (token) {
            out.push_back(token);
        } else if (allowEmptyTokens_) {
            // p is at the separator, which the zero below turns into an empty token.
            out.push_back(p);
        }
        *p = 0;
        token = nullptr;
    }
    if (token) {
        out.push_back(token);
    } else if (allowEmptyTokens_) {
        out.push_back(p);
    }
}
