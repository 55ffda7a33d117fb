/*
 * Defines the five logging categories, each with info as the lowest level on by default, and turns
 * a captured exception into one log line with the given secrets masked.
 */
#include "platform/logging.h"

#include "services/failures.h"

Q_LOGGING_CATEGORY(lcApi, "tavrovpn.api", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "tavrovpn.session", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTunnel, "tavrovpn.tunnel", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "tavrovpn.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "tavrovpn.app", QtInfoMsg)

namespace Logging {

QString describeFailure(std::exception_ptr failure, const QStringList &secrets)
{
    QString type;
    QString text;
    try {
        // Rethrowing lets the catch clauses sort the failure by type; anything that is not a
        // standard exception gets a fixed text.
        std::rethrow_exception(failure);
    } catch (const AppFailure &known) {
        type = known.typeName();
        text = known.text();
    } catch (const std::exception &other) {
        type = QStringLiteral("Error");
        text = QString::fromUtf8(other.what());
    } catch (...) {
        type = QStringLiteral("Error");
        text = QStringLiteral("unknown failure");
    }
    return type + QStringLiteral(": ") + hideSecrets(text, secrets);
}

QString hideSecrets(QString text, const QStringList &secrets)
{
    // Secrets are replaced one after another, so a later secret is matched against text in which
    // earlier ones are already "[hidden]".
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("[hidden]"));
    }
    return text;
}

} // namespace Logging
