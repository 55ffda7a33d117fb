/*
 * Builds a signed-in home screen for tests: the JSON helpers assemble backend bodies, and Home
 * scripts a test HTTP server with them before starting the UI harness. The constructor stores a
 * token and sets responses for /me, /servers and each server's peer POST and DELETE. It then lets
 * an optional script add to them, installs a global tunnel factory and only then creates the
 * harness. The destructor resets the harness before clearing that factory and closing connections.
 * The remaining helpers wait on the session's stage and server list, choose servers by keyboard,
 * read colors and count recorded requests.
 */
#pragma once

// The real app signed in against the test backend, with a tunnel service
// that the test controls, showing the home screen.

#include "await_task.h"
#include "fake_secure_store.h"
#include "fake_tunnel.h"
#include "services/client_factory.h"
#include "state/session_provider.h"
#include "test_http_server.h"
#include "ui_harness.h"

#include <QQmlProperty>
#include <QTest>

namespace HomeFixture {

using TestSupport::ScriptedResponse;
using TestSupport::TestHttpServer;

// Builds the scripted peer path for a server; for example, id 20 gives
// pathFor("/servers/20/peer"), used by both the POST and the DELETE.
inline QByteArray peerPath(qint64 id)
{
    return TestHttpServer::pathFor("/servers/" + QByteArray::number(id) + "/peer");
}

// A customer object as the backend sends it.
inline QByteArray customer(
    bool canConnect, bool needsVoucher, const QByteArray &reason = "null", const QByteArray &status = "\"active\"")
{
    // reason and status are spliced in as raw JSON, so a string must arrive already quoted, as the
    // default "\"active\"" does; "null" yields JSON null.
    return R"({"id":1,"name":"Ann","email":"ann@example.com","phone":"+100","package_name":"Basic","monthly_fee":5,)"
           R"("status":)"
        + status + R"(,"can_connect":)" + (canConnect ? "true" : "false") + R"(,"connect_blocked_reason":)" + reason
        + R"(,"start_date":null,"expiry_date":null,"needs_voucher":)" + (needsVoucher ? "true" : "false") + "}";
}

inline QByteArray server(qint64 id, const QByteArray &name, const QByteArray &location, const QByteArray &flag)
{
    // flag is raw JSON as well, while name and location are wrapped in quotes here.
    return R"({"id":)" + QByteArray::number(id) + R"(,"name":")" + name + R"(","location":")" + location
        + R"(","country_code":null,"flag":)" + flag + R"(,"status":"online"})";
}

// Three servers, 10, 20 and 30.
inline QByteArray threeServers()
{
    return "[" + server(10, "Oslo", "Norway", "null") + "," + server(20, "Paris", "France", "null") + ","
        + server(30, "Tokyo", "Japan", "null") + "]";
}

struct Home
{
    TestHttpServer server;
    std::shared_ptr<TestSupport::FakeSecureStore> store = std::make_shared<TestSupport::FakeSecureStore>();
    std::shared_ptr<FakeTunnel> tunnel = std::make_shared<FakeTunnel>();
    std::unique_ptr<UiTest::Harness> ui;
    SessionProvider *session = nullptr;

    explicit Home(const QByteArray &customerJson, const QByteArray &serversJson = threeServers(),
        const std::function<void(TestHttpServer &)> &script = {},
        std::function<std::shared_ptr<VpnTunnelService>()> tunnelFactory = {})
    {
        store->setValue(QStringLiteral("auth_token"), QStringLiteral("t1"));
        server.setResponse(
            "GET", TestHttpServer::pathFor("/me"), ScriptedResponse::json(200, "{\"customer\":" + customerJson + "}"));
        setServers(serversJson);
        for (qint64 id : {10, 20, 30}) {
            server.setResponse("POST", peerPath(id),
                ScriptedResponse::json(200,
                    R"({"config":{"text":"[Interface]\nAddress = 10.0.0.)" + QByteArray::number(id) + R"(/32\n"}})"));
            server.setResponse("DELETE", peerPath(id), ScriptedResponse::json(200, "{}"));
        }
        // Runs after the defaults are set, so the script's responses are set last.
        if (script)
            script(server);
        // Without a factory, every request for a tunnel service returns the fixture's single
        // FakeTunnel, which tests then inspect and hold.
        if (!tunnelFactory)
            tunnelFactory = [t = tunnel] { return t; };
        ClientFactory::setTunnelServiceFactory(std::move(tunnelFactory));
        ui = std::make_unique<UiTest::Harness>(server.baseUrl(), store);
        // session stays null if the harness's session is not a SessionProvider; ready() checks for
        // that, but waitForStage does not.
        session = qobject_cast<SessionProvider *>(ui->session());
    }
    ~Home()
    {
        ui.reset();
        ClientFactory::setTunnelServiceFactory(nullptr);
        server.closeAllConnections();
    }

    void setServers(const QByteArray &serversJson)
    {
        server.setResponse(
            "GET", TestHttpServer::pathFor("/servers"), ScriptedResponse::json(200, "{\"data\":" + serversJson + "}"));
    }

    // Home shown with the server list loaded.
    bool ready(int serverCount)
    {
        // Needs the screen and a loaded list: the session's server count must equal serverCount,
        // and at least one GET /servers must be recorded.
        return ui->waitForScreen(QStringLiteral("homeScreen")) && TestSupport::waitUntil([&] {
            return session && session->servers().size() == serverCount
                && requestsTo("GET", TestHttpServer::pathFor("/servers")) > 0;
        });
    }

    bool waitForStage(SessionProvider::VpnStage stage)
    {
        return TestSupport::waitUntil([&] { return session->stage() == stage; });
    }

    QQuickItem *serverList() const { return ui->find(QStringLiteral("serverList")); }
    QString shownServer() const { return serverList() ? serverList()->property("displayText").toString() : QString(); }
    // Chooses the list's item at index the way a user does with the
    // keyboard: focus on the closed list, then arrow keys (each one chooses).
    void pick(int index)
    {
        QQuickItem *list = serverList();
        if (!list)
            return;
        list->forceActiveFocus();
        // Counts locally instead of re-reading currentIndex, sending one key per step; for
        // example, going from 0 to 2 presses Down twice.
        for (int current = list->property("currentIndex").toInt(); current != index;) {
            const bool down = current < index;
            QTest::keyClick(&ui->view(), down ? Qt::Key_Down : Qt::Key_Up);
            current += down ? 1 : -1;
        }
    }

    QColor colorOf(const QString &objectName, const char *property) const
    {
        QQuickItem *item = ui->get(objectName);
        // Returns an invalid QColor when no item has that name.
        return item ? QQmlProperty::read(item, QString::fromLatin1(property)).value<QColor>() : QColor();
    }

    int requestsTo(const QByteArray &method, const QByteArray &path) const
    {
        int count = 0;
        for (const auto &request : server.requests())
            count += request.method == method && request.path == path;
        return count;
    }
};

} // namespace HomeFixture
