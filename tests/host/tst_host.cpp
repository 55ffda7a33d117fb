#include "app_delegate.h"
#include "main_interface.h"
#include "main_window.h"
#include "plugins/desktop_plugins.h"
#include "plugins/keychain_secure_store.h"
#include "services/client_factory.h"
#include "services/linux_tunnel_service.h"

#include <QCoroTask>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

// Runs the task to its end; gives the failure's text instead of hanging when
// it throws.
template <typename T> QCoro::Task<std::optional<T>> caught(QCoro::Task<T> task, QString *failure)
{
    try {
        co_return co_await std::move(task);
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
    } catch (...) {
        *failure = QStringLiteral("unknown failure");
    }
    co_return std::nullopt;
}

QCoro::Task<bool> writeThenRead(std::shared_ptr<SecureStore> store, QString *read)
{
    co_await store->write(QStringLiteral("host_test_item"), QStringLiteral("täst value"));
    const std::optional<QString> value = co_await store->read(QStringLiteral("host_test_item"));
    co_await store->remove(QStringLiteral("host_test_item"));
    *read = value.value_or(QString());
    co_return true;
}

// Waits until the window has been exposed and has drawn a frame.
void waitForFirstFrame(QQuickWindow &window)
{
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (swapped.isEmpty())
        QVERIFY(swapped.wait(10000));
}

} // namespace

class HostTest : public QObject
{
    Q_OBJECT

private slots:
    void firstStartFrameIsCentredAndOnScreen_data();
    void firstStartFrameIsCentredAndOnScreen();
    void mainWindowKeepsItsFrameOnceTheViewIsInstalled_data();
    void mainWindowKeepsItsFrameOnceTheViewIsInstalled();
    void mainInterfaceDescribesTheWindow();
    void pluginsAreRegisteredInOrderAndReachableFromTheAppLibrary();
    void closingTheWindowEndsTheProcessWithCodeZero();
};

void HostTest::firstStartFrameIsCentredAndOnScreen_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("frame");
    QTest::newRow("roomy screen") << QRect(0, 25, 1440, 875) << QRect(480, 62, 480, 800);
    QTest::newRow("odd leftover") << QRect(0, 0, 1441, 901) << QRect(480, 50, 480, 800);
    QTest::newRow("second screen to the right") << QRect(1920, 0, 1920, 1080) << QRect(2640, 140, 480, 800);
    // Taller than the screen: the title bar stays reachable.
    QTest::newRow("short screen") << QRect(0, 30, 800, 570) << QRect(160, 30, 480, 800);
    QTest::newRow("narrow screen left of the main one") << QRect(-400, 0, 400, 900) << QRect(-400, 50, 480, 800);
}

void HostTest::firstStartFrameIsCentredAndOnScreen()
{
    QFETCH(QRect, area);
    QFETCH(QRect, frame);
    QCOMPARE(centredFrame(QSize(480, 800), area), frame);
}

void HostTest::mainWindowKeepsItsFrameOnceTheViewIsInstalled_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::newRow("described size") << QRect(480, 50, 480, 800);
    QTest::newRow("small and off-centre") << QRect(13, 17, 320, 240);
    QTest::newRow("wide") << QRect(40, 30, 700, 500);
}

void HostTest::mainWindowKeepsItsFrameOnceTheViewIsInstalled()
{
    QFETCH(QRect, frame);
    MainWindow window(QStringLiteral("TavroVPN"), frame);
    window.awakeFromNib();
    QVERIFY(window.view());
    waitForFirstFrame(*window.view());
    // Give the app library's first page time to load and lay itself out.
    QTest::qWait(200);

    QCOMPARE(window.view()->geometry(), frame);
    QCOMPARE(window.frame(), frame);
    QCOMPARE(window.view()->title(), QStringLiteral("TavroVPN"));
    QVERIFY(window.view()->isVisible());
    // The app library's root follows the window, not the other way round.
    QQuickItem *root = window.view()->rootObject();
    QVERIFY2(root, "the app library's root view did not load");
    QCOMPARE(QSizeF(root->width(), root->height()), QSizeF(frame.size()));
}

void HostTest::mainInterfaceDescribesTheWindow()
{
    const WindowDescription description = mainWindowDescription();
    QCOMPARE(description.title, QStringLiteral("TavroVPN"));
    QCOMPARE(description.size, QSize(480, 800));

    // Centred on the primary screen (1440x900 in this test).
    const std::unique_ptr<MainWindow> window = loadMainInterface();
    waitForFirstFrame(*window->view());
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1440, 900));
    QCOMPARE(window->view()->geometry(), QRect(480, 50, 480, 800));
}

void HostTest::pluginsAreRegisteredInOrderAndReachableFromTheAppLibrary()
{
    Platform::setSecureStore(nullptr);
    Platform::setAppInfo(nullptr);
    Platform::setUrlOpener(nullptr);
    Platform::setVpnTunnel(nullptr);

    MainWindow window(QStringLiteral("TavroVPN"), QRect(0, 0, 480, 800));
    window.awakeFromNib();
    QCOMPARE(
        window.registeredPlugins(),
        QStringList({"KeychainSecureStore", "ApplicationVersionInfo", "DesktopUrlOpener", "LinuxTunnelService"}));

    // What the app library reaches through its registry is what the host registered.
    QVERIFY(std::dynamic_pointer_cast<KeychainSecureStore>(Platform::secureStore()));
    QVERIFY(std::dynamic_pointer_cast<ApplicationVersionInfo>(Platform::appInfo()));
    QVERIFY(std::dynamic_pointer_cast<DesktopUrlOpener>(Platform::urlOpener()));
    QVERIFY(std::dynamic_pointer_cast<LinuxTunnelService>(Platform::vpnTunnel()));
    QCOMPARE(std::dynamic_pointer_cast<LinuxTunnelService>(ClientFactory::makeTunnelService()), Platform::vpnTunnel());

    // The app information gives the project version the host started with.
    QString failure;
    const auto version = QCoro::waitFor(caught(Platform::appInfo()->version(), &failure));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(version.value_or(std::nullopt), std::optional<QString>(QStringLiteral(TAVROVPN_PROJECT_VERSION)));

    // The secure store works end to end through the Secret Service.
    QString read;
    const auto stored = QCoro::waitFor(caught(writeThenRead(Platform::secureStore(), &read), &failure));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stored.value_or(false));
    QCOMPARE(read, QStringLiteral("täst value"));
}

void HostTest::closingTheWindowEndsTheProcessWithCodeZero()
{
    // The real executable, closed through the normal window close path right
    // after its first frame, with no tunnel up.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVROVPN_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TAVROVPN_EXECUTABLE), QStringList());
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    QVERIFY2(process.waitForFinished(60000), "the process did not end after its window was closed");
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(errors.contains(QLatin1String("first-frame-epoch-us ")), qPrintable(errors));
    // It showed the app library's pages, not an empty window.
    QVERIFY2(!errors.contains(QLatin1String("qrc:/TavroVPN/")), qPrintable(errors));
    QCOMPARE(process.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    // The host's own application object, as the program runs it.
    AppDelegate application(argc, argv);
    if (!QGuiApplication::quitOnLastWindowClosed()) {
        qCritical("The application must end when its last window closes.");
        return 1;
    }
    HostTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host.moc"
