#pragma once

#include <QStringList>

class QQuickView;

// Registers the platform plug-ins, in this order, each under its class name as
// the key: the secure key-value store, the app information, the URL opener and the
// tunnel of the platform (VpnTunnelService on macOS, LinuxTunnelService elsewhere).
// The view is the registry the app library is hosted in. Gives the keys in the
// order they were registered.
QStringList RegisterGeneratedPlugins(QQuickView &registry);
