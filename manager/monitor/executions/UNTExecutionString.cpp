/*
 * Puts a run's options into one command line and tells which instance names fit into it.
 */
#include "UNTExecutionString.h"

namespace {

// Wraps a text in double quotes and doubles those inside: a"b becomes "a""b".
QString Quoted(const QString& text) {
    return u'"' + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

}  // namespace

QString BuildExecutionString(const QString& name, int32_t verbose, bool outputToFile, const QString& login,
                             const QStringList& instances) {
    return QStringLiteral("/profile:") + Quoted(name) + QStringLiteral(" /verbose:") + QString::number(verbose) +
           u' ' + (outputToFile ? QStringLiteral("/ConsoleToFile") : QString()) + QStringLiteral(" /userid:") +
           Quoted(login) + QStringLiteral("  /instances:") + u'"' + instances.join(u',') + u'"';
}

// Needed because BuildExecutionString joins the names with bare commas and escapes nothing in
// them.
bool PassableInstanceName(const QString& name) {
    return !name.contains(u',') && name == name.trimmed();
}
