#pragma once

class QQuickView;

// Registers the platform plug-ins, in this order: the secure key-value store,
// the app information and the URL opener. The view is the registry the app
// library is hosted in.
void RegisterGeneratedPlugins(QQuickView &registry);
