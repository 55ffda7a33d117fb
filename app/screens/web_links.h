#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The pages of the service's web site that screens open in the user's
// default browser. The opening is handed to the URL opener and neither
// waited for nor reported.
namespace WebLinks {

// "Where can I find my voucher?" (create-account and redeem-voucher screens).
void openFindReseller();
// "Privacy Policy" (profile screen).
void openPrivacyPolicy();

} // namespace WebLinks

// The same actions for QML: `WebLinks.openFindReseller()`.
class WebLinksObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(WebLinks)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void openFindReseller() { WebLinks::openFindReseller(); }
    Q_INVOKABLE void openPrivacyPolicy() { WebLinks::openPrivacyPolicy(); }
};
