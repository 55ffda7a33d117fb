#pragma once

#include <QString>

// The few things the host needs from AppKit directly.
namespace MacSupport {

// Makes the application delegate answer applicationSupportsSecureRestorableState:
// with YES. Call once the application object exists.
void enableSecureRestorableState();

// The main bundle's CFBundleShortVersionString, or empty outside a bundle.
QString bundleShortVersion();

} // namespace MacSupport
