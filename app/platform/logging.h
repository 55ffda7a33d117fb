#pragma once

#include <QLoggingCategory>

// One logging category per layer. Debug output is off unless enabled with
// QT_LOGGING_RULES; info and warnings are on. Nothing logged may hold a
// token, a password, a reset or voucher code, a configuration text, a private
// key or an Authorization header.
Q_DECLARE_LOGGING_CATEGORY(lcApi)     // tavrovpn.api: the backend client
Q_DECLARE_LOGGING_CATEGORY(lcSession) // tavrovpn.session: session state and screens
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)  // tavrovpn.tunnel: tunnel services and privileged steps
Q_DECLARE_LOGGING_CATEGORY(lcStore)   // tavrovpn.store: the secure token store
Q_DECLARE_LOGGING_CATEGORY(lcApp)     // tavrovpn.app: start-up, host and platform
