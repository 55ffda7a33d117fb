#pragma once

#include "await_task.h"
#include "fake_secure_store.h"
#include "test_http_server.h"
#include "ui_harness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QStringList>
#include <QTest>
#include <memory>

// What the account screens' tests share: a backend on loopback, an in-memory
// token store and the real app in an offscreen window, signed out or signed in.
namespace AccountTest {

using namespace TestSupport;

// A customer as the backend sends it: members in `changes` replace the
// defaults, members named in `omit` are left out.
inline QByteArray customerJson(const QJsonObject &changes = {}, const QStringList &omit = {})
{
    QJsonObject customer{
        {"id", 7},
        {"name", "Ann Lee"},
        {"email", "ann@example.com"},
        {"phone", "01712345678"},
        {"package_name", "Basic"},
        {"monthly_fee", 5},
        {"status", "active"},
        {"can_connect", true},
        {"connect_blocked_reason", QJsonValue::Null},
        {"start_date", "2024-01-01"},
        {"expiry_date", "2024-02-01"},
    };
    for (auto it = changes.begin(); it != changes.end(); ++it)
        customer.insert(it.key(), it.value());
    for (const QString &name : omit)
        customer.remove(name);
    return QJsonDocument(customer).toJson(QJsonDocument::Compact);
}

inline const QByteArray serversJson
    = R"({"data":[{"id":3,"name":"Dhaka 1","location":"Dhaka","country_code":"BD","flag":null,"status":"online"}]})";

class Fixture
{
public:
    std::unique_ptr<TestHttpServer> server;
    std::shared_ptr<FakeSecureStore> store;
    std::unique_ptr<UiTest::Harness> ui;

    // Starts the app signed out (sign-in screen) or, with a stored token that
    // the backend accepts, signed in (home screen with the server list).
    bool start(bool signedIn, const QByteArray &customer = customerJson())
    {
        server = std::make_unique<TestHttpServer>();
        store = std::make_shared<FakeSecureStore>();
        server->setResponse("GET", "/api/servers", ScriptedResponse::json(200, serversJson));
        if (signedIn) {
            store->setValue("auth_token", "tok");
            server->setResponse("GET", "/api/me", ScriptedResponse::json(200, R"({"customer":)" + customer + "}"));
        }
        ui = std::make_unique<UiTest::Harness>(server->baseUrl(), store);
        if (!signedIn)
            return ui->waitForScreen("loginScreen");
        return waitUntil([&] { return serverCount() == 1; }) && ui->waitForScreen("homeScreen");
    }

    void stop()
    {
        ui.reset();
        server.reset();
        store.reset();
    }

    // Pushes a screen the way the app does, whatever the page underneath.
    bool open(const QString &screen)
    {
        QMetaObject::invokeMethod(ui->root(), "open", Q_ARG(QVariant, screen), Q_ARG(QVariant, QVariantMap()));
        QString name = screen;
        name[0] = name[0].toLower();
        return ui->waitForScreen(name);
    }

    QObject *session() const { return ui->session(); }
    int serverCount() const { return session() ? session()->property("servers").toList().size() : -1; }
    QVariant customer() const { return session() ? session()->property("customer") : QVariant(); }
    QVariant errorMessage() const { return session() ? session()->property("errorMessage") : QVariant(); }
    QVariant errorOf(const QString &field) const { return ui->get(field)->property("errorText"); }

    // The requests sent to one path.
    QList<RecordedRequest> requestsTo(const QByteArray &method, const QByteArray &path) const
    {
        QList<RecordedRequest> found;
        for (const auto &request : server->requests())
            if (request.method == method && request.path == path)
                found.append(request);
        return found;
    }

    bool messageBarShown() const
    {
        auto *bar = UiTest::Harness::findBelow(ui->root(), QStringLiteral("messageBar"));
        return bar && bar->isVisible();
    }
    QString messageBarText() const
    {
        auto *label = UiTest::Harness::findBelow(ui->root(), QStringLiteral("messageBarText"));
        return label ? label->property("text").toString() : QString();
    }
};

} // namespace AccountTest
