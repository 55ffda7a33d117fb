// The exit-request hook: a real window with the session gate's state on it.
// Closing the window or quitting the application while a tunnel is up waits
// for the tunnel to come down (and exits even when that fails); in every other
// stage the exit happens at once.

#include "await_task.h"
#include "fake_secure_store.h"
#include "fake_tunnel.h"
#include "state/session_gate.h"
#include "test_http_server.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

QByteArray peerPath(qint64 id)
{
    return TestHttpServer::pathFor("/servers/" + QByteArray::number(id) + "/peer");
}

enum class Start { Disconnected, Connecting, Connected, Disconnecting };

struct Fixture
{
    TestHttpServer server;
    std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakeTunnel> tunnel = std::make_shared<FakeTunnel>();
    std::unique_ptr<SessionProvider> session;
    QQuickWindow window;
    SessionGateState gate;

    Fixture()
    {
        store->setValue(QStringLiteral("auth_token"), QStringLiteral("t1"));
        auto api = std::make_shared<ApiClient>(AuthStorage(store), server.baseUrl(), 2000ms);
        session = std::make_unique<SessionProvider>(api, AuthStorage(store), tunnel);
        server.setResponse("POST", peerPath(3), ScriptedResponse::json(200, R"({"config":{"text":"[Interface]"}})"));
        server.setResponse("DELETE", peerPath(3), ScriptedResponse::json(200, "{}"));
        window.resize(200, 200);
        window.show();
        gate.setSession(session.get());
        gate.setWindow(&window);
    }

    // Brings the session to the stage; the tunnel's next disconnect is held.
    bool reach(Start start)
    {
        if (start != Start::Disconnected) {
            if (start == Start::Connecting)
                tunnel->onConnect.hold = true;
            session->startConnect(3);
            if (start == Start::Connecting && !waitUntil([&] { return tunnel->held == 1; }))
                return false;
            if (start != Start::Connecting
                && !waitUntil([&] { return session->stage() == SessionProvider::Connected; }))
                return false;
            if (start == Start::Disconnecting) {
                tunnel->onDisconnect.hold = true;
                session->startDisconnect(3);
            }
        }
        tunnel->onDisconnect.hold = true;
        return QTest::qWaitForWindowExposed(&window);
    }
};

} // namespace

Q_DECLARE_METATYPE(Start)

class ExitHookTest : public QObject
{
    Q_OBJECT

private slots:
    void registeredOnce();
    void closeAtOnce_data();
    void closeAtOnce();
    void closeWhileConnected_data();
    void closeWhileConnected();
    // These run the application's event loop; they come last.
    void quitWhileConnected_data();
    void quitWhileConnected();
    void quitWhileDisconnected();
};

void ExitHookTest::registeredOnce()
{
    Fixture f;
    QVERIFY(f.gate.exitListenerRegistered());
    ExitGuard *first = f.gate.exitListener();
    QQuickWindow other;
    f.gate.setWindow(&other);
    f.gate.setWindow(&f.window);
    QCOMPARE(f.gate.exitListener(), first);
}

void ExitHookTest::closeAtOnce_data()
{
    QTest::addColumn<Start>("start");
    QTest::newRow("disconnected") << Start::Disconnected;
    QTest::newRow("connecting") << Start::Connecting;
    QTest::newRow("disconnecting") << Start::Disconnecting;
}

void ExitHookTest::closeAtOnce()
{
    QFETCH(Start, start);
    Fixture f;
    QVERIFY(f.reach(start));
    const int disconnects = f.tunnel->disconnectCalls;

    QVERIFY(f.window.close());
    QVERIFY(!f.window.isVisible());
    QCOMPARE(f.tunnel->disconnectCalls, disconnects);
    f.tunnel->onConnect.hold = f.tunnel->onDisconnect.hold = false;
    f.tunnel->release();
}

void ExitHookTest::closeWhileConnected_data()
{
    QTest::addColumn<std::function<void()>>("tunnelFailure");
    QTest::addColumn<bool>("failsAtOnce"); // the tunnel service raises before it ever waits
    QTest::addColumn<SessionProvider::VpnStage>("stageAfter");
    QTest::newRow("tunnel stopped") << std::function<void()>() << false << SessionProvider::Disconnected;
    QTest::newRow("prompt cancelled") << FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)")) << false
                                      << SessionProvider::Connected;
    QTest::newRow("tunnel service fails at once")
        << FakeTunnel::toolMissing(QStringLiteral("WireGuard tools not found.")) << true << SessionProvider::Connected;
}

void ExitHookTest::closeWhileConnected()
{
    QFETCH(std::function<void()>, tunnelFailure);
    QFETCH(bool, failsAtOnce);
    QFETCH(SessionProvider::VpnStage, stageAfter);
    Fixture f;
    QVERIFY(f.reach(Start::Connected));

    if (failsAtOnce) {
        f.tunnel->onDisconnect = {tunnelFailure, false};
        f.window.close();
        QCOMPARE(f.tunnel->disconnectCalls, 1);
        // The guard's own close() runs inside the close being filtered, where
        // QWindow::close() does nothing; it must close on a later turn.
        QVERIFY(waitUntil([&] { return !f.window.isVisible(); }, 2s));
        QCOMPARE(f.session->stage(), stageAfter);
        return;
    }

    QVERIFY(!f.window.close());
    QVERIFY(f.window.isVisible());
    QCOMPARE(f.session->stage(), SessionProvider::Disconnecting);
    QCOMPARE(f.tunnel->disconnectCalls, 1);
    QVERIFY(f.gate.exitListener()->waiting());
    // A second request while waiting neither closes nor starts a second disconnect.
    QVERIFY(!f.window.close());
    QCOMPARE(f.tunnel->disconnectCalls, 1);
    // The window goes on drawing while it waits.
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    f.tunnel->onDisconnect = {tunnelFailure, false};
    f.tunnel->release();
    QVERIFY(waitUntil([&] { return !f.window.isVisible(); }));
    QCOMPARE(f.session->stage(), stageAfter);
    QVERIFY(!f.gate.exitListener()->waiting());
}

void ExitHookTest::quitWhileConnected_data()
{
    QTest::addColumn<bool>("postQuitEvent");
    QTest::addColumn<std::function<void()>>("tunnelFailure");
    QTest::addColumn<SessionProvider::VpnStage>("stageAfter");
    QTest::newRow("quit()") << false << std::function<void()>() << SessionProvider::Disconnected;
    QTest::newRow("quit(), prompt cancelled")
        << false << FakeTunnel::connectFailure(QStringLiteral("User canceled. (-128)")) << SessionProvider::Connected;
    QTest::newRow("Quit event") << true << std::function<void()>() << SessionProvider::Disconnected;
}

// Qt delivers a quit request (QCoreApplication::quit(), or the Quit event the
// platform sends for Cmd+Q) as a close request to every window and gives up
// quitting when one refuses; the hook then closes the window itself, and the
// last window closing quits the application.
void ExitHookTest::quitWhileConnected()
{
    QFETCH(bool, postQuitEvent);
    QFETCH(std::function<void()>, tunnelFailure);
    QFETCH(SessionProvider::VpnStage, stageAfter);
    Fixture f;
    QVERIFY(f.reach(Start::Connected));

    bool shownWhileWaiting = false;
    QObject::connect(f.session.get(), &SessionProvider::changed, &f.gate, [&] {
        if (f.session->stage() != SessionProvider::Disconnecting)
            return;
        shownWhileWaiting = f.window.isVisible();
        f.tunnel->onDisconnect.fail = tunnelFailure;
        QTimer::singleShot(50, &f.gate, [&] { f.tunnel->release(); });
    });
    QTimer::singleShot(0, qApp, [postQuitEvent] {
        if (postQuitEvent)
            QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
        else
            QCoreApplication::quit();
    });
    // A bound, so a hook that never lets go fails instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    watchdog.start(30s);
    const int code = QGuiApplication::exec();

    QCOMPARE(code, 0);
    QCOMPARE(f.tunnel->disconnectCalls, 1);
    QVERIFY(shownWhileWaiting);
    QVERIFY(!f.window.isVisible());
    QCOMPARE(f.session->stage(), stageAfter);
}

void ExitHookTest::quitWhileDisconnected()
{
    Fixture f;
    QVERIFY(f.reach(Start::Disconnected));
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    watchdog.start(30s);
    QCOMPARE(QGuiApplication::exec(), 0);
    QVERIFY(!f.window.isVisible());
    QCOMPARE(f.tunnel->disconnectCalls, 0);
}

QTEST_MAIN(ExitHookTest)
#include "tst_exit_hook.moc"
