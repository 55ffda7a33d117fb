#include "plugins/keychain_secure_store.h"

#include "services/failures.h"

#include <QCoroSignal>
#include <QPointer>
#include <qt6keychain/keychain.h>

namespace {

template<typename JobType>
std::unique_ptr<JobType, void (*)(JobType *)> makeJob(const QString &service, const QString &key)
{
    auto *job = new JobType(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return {job, [](JobType *j) { j->deleteLater(); }};
}

// Starts the job and waits for it to finish, at most timeout.
QCoro::Task<> run(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    QPointer<QKeychain::Job> guard(job);
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!finished)
        throw StoreFailure(QStringLiteral("The keychain did not answer within %1 seconds.")
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
}

StoreFailure failureOf(const QKeychain::Job &job)
{
    const QString text = job.errorString();
    return StoreFailure(text.isEmpty() ? QStringLiteral("The keychain refused the request.") : text);
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds jobTimeout)
    : m_service(std::move(service))
    , m_jobTimeout(jobTimeout)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get(), m_jobTimeout);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw failureOf(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get(), m_jobTimeout);
    if (job->error() != QKeychain::NoError)
        throw failureOf(*job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get(), m_jobTimeout);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failureOf(*job);
}
