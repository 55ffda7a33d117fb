#pragma once

#include "platform/platform.h"

// The version the application was given at start
// (QCoreApplication::applicationVersion, which the host sets from the bundle's
// short version string on macOS and from the project version elsewhere).
class ApplicationVersionInfo final : public AppInfo
{
public:
    QCoro::Task<std::optional<QString>> version() override;
};

// Opens web addresses in the user's default browser.
class DesktopUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override;
};
