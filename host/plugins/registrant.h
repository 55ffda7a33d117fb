#pragma once

#include <QStringList>

class QQuickView;

// Registers the platform plug-ins, in this order, each under its class name as
// the key: the secure key-value store, the app information and the URL opener.
// The view is the registry the app library is hosted in. Gives the keys in the
// order they were registered.
QStringList RegisterGeneratedPlugins(QQuickView &registry);
