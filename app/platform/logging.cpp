#include "platform/logging.h"

Q_LOGGING_CATEGORY(lcApi, "tavrovpn.api", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "tavrovpn.session", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTunnel, "tavrovpn.tunnel", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "tavrovpn.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "tavrovpn.app", QtInfoMsg)
