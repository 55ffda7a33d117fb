// The bearer token in the real Secret Service (gnome-keyring in a private
// D-Bus session, see with-keyring.sh) through KeychainSecureStore.
#include "await_task.h"
#include "plugins/keychain_secure_store.h"
#include "services/auth_storage.h"
#include "services/failures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <csignal>
#include <qt6keychain/keychain.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

AuthStorage keychainStorage(std::chrono::milliseconds jobTimeout = KeychainSecureStore::defaultJobTimeout)
{
    return AuthStorage(std::make_shared<KeychainSecureStore>(QStringLiteral("TavroVPN"), jobTimeout));
}

bool expectNoSecretService()
{
    return qEnvironmentVariableIsSet("TAVRO_EXPECT_NO_SECRET_SERVICE");
}

} // namespace

class AuthStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void saveReadReplaceClear();
    void itemIsFiledUnderTheServiceAndKey();
    void keychainThatNeverAnswers();
    void noSecretService();
};

void AuthStorageTest::init()
{
    if (expectNoSecretService() != (QTest::currentTestFunction() == QByteArray("noSecretService")))
        QSKIP("runs only in its own environment");
}

void AuthStorageTest::saveReadReplaceClear()
{
    AuthStorage writer = keychainStorage();
    AuthStorage reader = keychainStorage(); // a second store object sees the same item

    QCOMPARE(await(reader.readToken()), std::optional<QString>());
    await(writer.clearToken()); // deleting a missing token succeeds

    const QString first = QStringLiteral("17|Qx9fLkT2 ünïcødé token");
    await(writer.saveToken(first));
    QCOMPARE(await(reader.readToken()), std::optional<QString>(first));

    await(writer.saveToken(QStringLiteral("18|replacement")));
    QCOMPARE(await(reader.readToken()), std::optional<QString>(QStringLiteral("18|replacement")));

    await(reader.clearToken());
    QCOMPARE(await(writer.readToken()), std::optional<QString>());
    await(reader.clearToken());
}

void AuthStorageTest::itemIsFiledUnderTheServiceAndKey()
{
    AuthStorage storage = keychainStorage();
    await(storage.saveToken(QStringLiteral("filed")));

    auto *job = new QKeychain::ReadPasswordJob(QStringLiteral("TavroVPN"), this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QStringLiteral("auth_token"));
    QString text;
    QKeychain::Error error = QKeychain::OtherError;
    bool done = false;
    connect(job, &QKeychain::Job::finished, this, [&](QKeychain::Job *j) {
        error = j->error();
        text = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
        done = true;
    });
    job->start();
    QVERIFY(waitUntil([&] { return done; }));
    QCOMPARE(error, QKeychain::NoError);
    QCOMPARE(text, QStringLiteral("filed"));
    await(storage.clearToken());
}

void AuthStorageTest::keychainThatNeverAnswers()
{
    // Freeze the keyring daemon: every job must end in StoreFailure after the
    // store's time limit instead of hanging.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY(bus);
    const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
    QVERIFY2(pid.isValid() && pid.value() > 0, "no Secret Service in this session");

    await(keychainStorage().saveToken(QStringLiteral("before")));
    AuthStorage storage = keychainStorage(500ms);

    QCOMPARE(::kill(pid_t(pid.value()), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(pid.value()), SIGCONT); });
    const StoreFailure failure = awaitFailure<StoreFailure>(storage.readToken());
    QCOMPARE(failure.typeName(), QStringLiteral("Keychain error"));
    QVERIFY2(failure.text().contains(QStringLiteral("did not answer")), qPrintable(failure.text()));
    ::kill(pid_t(pid.value()), SIGCONT);

    // Once the daemon answers again the store works again; the abandoned job
    // finishes in the background without harm.
    AuthStorage patient = keychainStorage();
    QCOMPARE(await(patient.readToken()), std::optional<QString>(QStringLiteral("before")));
    await(patient.clearToken());
    QTest::qWait(200);
}

void AuthStorageTest::noSecretService()
{
    // No D-Bus session bus at all: each call fails with StoreFailure (never
    // succeeds silently, never hangs).
    AuthStorage storage = keychainStorage(20s);
    const StoreFailure failure = awaitFailure<StoreFailure>(storage.readToken());
    QCOMPARE(failure.typeName(), QStringLiteral("Keychain error"));
    // The keychain's own reason, not a time-out: the job failed inside start().
    QVERIFY2(!failure.text().contains(QStringLiteral("did not answer")), qPrintable(failure.text()));
    awaitFailure<StoreFailure>(storage.saveToken(QStringLiteral("t")));
    awaitFailure<StoreFailure>(storage.clearToken());
}

QTEST_GUILESS_MAIN(AuthStorageTest)
#include "tst_auth_storage.moc"
