/*
 * Turns a tool bar's visibility and place into one stored text and back. Splitting accepts any
 * text; errors appear only when a field is converted.
 */
#include "UNTToolBarText.h"

namespace {

std::string Quoted(const QString& text) { return "'" + text.toStdString() + "'"; }

}  // namespace

QString ToolBarPositionText(bool visible, int top, int left) {
    // Shown is written as -1, which TextToBool reads as true like any other non-zero number.
    return QStringLiteral("%1;%2;%3").arg(visible ? -1 : 0).arg(top).arg(left);
}

ToolBarTextFields SplitToolBarText(const QString& text) {
    ToolBarTextFields fields;
    const qsizetype first = text.indexOf(u';');
    fields.visible = first < 0 ? QString() : text.left(first);
    // Without a ";" first is -1, so the whole text stays in rest: "28" gives empty visible and top
    // fields and left "28". An empty field then throws on conversion.
    const QString rest = text.mid(first + 1);
    const qsizetype second = rest.indexOf(u';');
    fields.top = second < 0 ? QString() : rest.left(second);
    fields.left = rest.mid(second + 1);
    return fields;
}

bool TextToBool(const QString& text) {
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    if (isNumber) {
        return number != 0;
    }
    if (text.compare(QLatin1StringView("True"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (text.compare(QLatin1StringView("False"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    throw EConvertError(Quoted(text) + " is not a valid boolean value");
}

int TextToInt(const QString& text) {
    bool isNumber = false;
    // Also fails for numbers outside the range of int, so these throw instead of wrapping.
    const int number = text.toInt(&isNumber);
    if (!isNumber) {
        throw EConvertError(Quoted(text) + " is not a valid integer value");
    }
    return number;
}
