#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <exception>

// One logging category per layer. Debug output is off unless enabled with
// QT_LOGGING_RULES; info and warnings are on. Nothing logged may hold a
// token, a password, a reset or voucher code, a configuration text, a private
// key or an Authorization header.
Q_DECLARE_LOGGING_CATEGORY(lcApi)     // tavrovpn.api: the backend client
Q_DECLARE_LOGGING_CATEGORY(lcSession) // tavrovpn.session: session state and screens
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)  // tavrovpn.tunnel: tunnel services and privileged steps
Q_DECLARE_LOGGING_CATEGORY(lcStore)   // tavrovpn.store: the secure token store
Q_DECLARE_LOGGING_CATEGORY(lcApp)     // tavrovpn.app: start-up, host and platform

namespace Logging {

// The failure as a log line shows it: its type name, ": ", its text (for
// failures of the app, AppFailure::typeName() and text()). Each of the
// secrets (passwords or codes that the failed operation was given) that
// the text contains, for instance because the backend repeated it in a
// message, is replaced by "[hidden]".
QString describeFailure(std::exception_ptr failure, const QStringList &secrets = {});

// The text with every occurrence of each non-empty secret replaced by "[hidden]".
QString hideSecrets(QString text, const QStringList &secrets);

} // namespace Logging
