#include "plugins/registrant.h"

#include "plugins/desktop_plugins.h"
#include "plugins/keychain_secure_store.h"

void RegisterGeneratedPlugins(QQuickView &)
{
    Platform::setSecureStore(std::make_shared<KeychainSecureStore>());
    Platform::setAppInfo(std::make_shared<ApplicationVersionInfo>());
    Platform::setUrlOpener(std::make_shared<DesktopUrlOpener>());
}
