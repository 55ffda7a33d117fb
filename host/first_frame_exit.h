#pragma once

class QQuickWindow;

// Start-up measurement. When the environment variable
// TAVROVPN_EXIT_AFTER_FIRST_FRAME is 1, the window is closed right after its
// first frame has been shown, through the normal close path, so the program
// ends as if the user had closed it; the moment of that first frame is written
// to standard error as "first-frame-epoch-us <microseconds since the epoch>".
// Does nothing otherwise.
void closeAfterFirstFrameWhenAsked(QQuickWindow &window);
