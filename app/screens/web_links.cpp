#include "screens/web_links.h"

#include "platform/platform.h"
#include "platform/settings.h"

namespace {

void openPage(const QString &path)
{
    // With no opener registered there is nowhere to open it; like a failed
    // opening, that is not reported.
    if (const auto opener = Platform::urlOpener())
        opener->open(Settings::webPage(path));
}

} // namespace

namespace WebLinks {

void openFindReseller()
{
    openPage(QStringLiteral("/find-a-reseller"));
}

void openPrivacyPolicy()
{
    openPage(QStringLiteral("/privacy-policy"));
}

} // namespace WebLinks
