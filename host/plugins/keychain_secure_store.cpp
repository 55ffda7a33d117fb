#include "plugins/keychain_secure_store.h"

#include "platform/logging.h"
#include "services/failures.h"

#include <QCoroSignal>
#include <QPointer>
#include <qt6keychain/keychain.h>

namespace {

// Owns a job: deletes it once it is over. A job that timed out may still be
// running inside the keychain library, which calls back into it later, so it
// is deleted only when it finishes (or never, if it never does).
template <typename JobType> struct JobHandle
{
    JobType *job = nullptr;
    bool finished = false;

    JobHandle(const QString &service, const QString &key)
        : job(new JobType(service))
    {
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
    }
    JobHandle(const JobHandle &) = delete;
    JobHandle &operator=(const JobHandle &) = delete;
    ~JobHandle()
    {
        if (finished)
            job->deleteLater();
        else
            QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    }
    JobType *operator->() const { return job; }
};

// Starts the job and waits for it to finish, at most timeout. Some failures
// (no Secret Service at all) finish the job inside start() itself, before a
// coroutine could wait for the signal, so that case is caught first.
template <typename JobType> QCoro::Task<> run(JobHandle<JobType> &handle, std::chrono::milliseconds timeout)
{
    JobType *job = handle.job;
    bool finishedAtOnce = false;
    const auto connection
        = QObject::connect(job, &QKeychain::Job::finished, job, [&finishedAtOnce] { finishedAtOnce = true; });
    job->start();
    QObject::disconnect(connection);
    if (!finishedAtOnce) {
        const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
        if (!finished) {
            qCWarning(lcStore).noquote() << "keychain job for" << job->key() << "did not finish within"
                                         << timeout.count() << "ms";
            throw StoreFailure(QStringLiteral("The keychain did not answer within %1 seconds.")
                                   .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
        }
    }
    handle.finished = true;
}

// The job's failure; logged with the keychain's error code and text (a job
// carries no secret in its error).
StoreFailure failureOf(const QKeychain::Job &job)
{
    const QString text = job.errorString();
    qCWarning(lcStore).noquote() << "keychain job for" << job.key() << "failed with error" << int(job.error()) << "-"
                                 << text;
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
    JobHandle<QKeychain::ReadPasswordJob> job(m_service, key);
    co_await run(job, m_jobTimeout);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw failureOf(*job.job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    JobHandle<QKeychain::WritePasswordJob> job(m_service, key);
    job->setTextData(value);
    co_await run(job, m_jobTimeout);
    if (job->error() != QKeychain::NoError)
        throw failureOf(*job.job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    JobHandle<QKeychain::DeletePasswordJob> job(m_service, key);
    co_await run(job, m_jobTimeout);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failureOf(*job.job);
}
