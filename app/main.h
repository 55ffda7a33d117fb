#pragma once

class QQuickView;

namespace TavroApp {

// Start-up entry of the app library: installs the platform adapters, then
// shows the root view in the window the host opened.
void start(QQuickView &view);

} // namespace TavroApp
