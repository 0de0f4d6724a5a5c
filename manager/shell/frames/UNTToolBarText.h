// A tool bar's place as the windows store it: "visibility;top;left", for example "-1;28;11" for a
// bar shown at top 28 and left 11 of its control bar, "0;28;11" for the same bar hidden.
//
// Reading takes the text apart field by field, as the windows apply it: the visibility up to the
// first ";", the top up to the next, the rest is the left. A field that does not convert throws
// EConvertError naming it; the windows catch it and fall back to their designed layout.
#pragma once

#include <QString>

#include <stdexcept>

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString ToolBarPositionText(bool visible, int top, int left);

struct ToolBarTextFields {
    QString visible;
    QString top;
    QString left;
};
ToolBarTextFields SplitToolBarText(const QString& text);

// An integer, non-zero being true, or "True" or "False" in any case.
bool TextToBool(const QString& text);
// A decimal integer.
int TextToInt(const QString& text);
