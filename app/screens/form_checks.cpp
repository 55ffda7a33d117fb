#include "screens/form_checks.h"

#include <QRegularExpression>

namespace FormChecks {

QString emailError(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Enter your email address");
    // Case-sensitive and single-line. With Unicode properties \s is Unicode
    // white space (what QString::trimmed() strips), not only the ASCII blanks,
    // so a no-break space inside the address is refused like a plain one.
    static const QRegularExpression pattern(
        QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"), QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.match(trimmed).hasMatch())
        return QStringLiteral("Enter a valid email address");
    return {};
}

QString passwordLengthError(const QString &text)
{
    if (text.size() < 6)
        return QStringLiteral("Password must be at least 6 characters");
    return {};
}

} // namespace FormChecks
