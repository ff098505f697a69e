#include "platform/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include <memory>

namespace ostrevan {
namespace {

// The job's outcome in the store's terms. A secret service that is missing, locked against us
// or refusing us all count as unavailable: the caller falls back to what it keeps in memory.
SecretResult resultOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return {SecretResult::Status::Ok, {}, {}};
    case QKeychain::EntryNotFound:
        return {SecretResult::Status::NotFound, {}, "The entry does not exist."};
    case QKeychain::CouldNotDeleteEntry:
        return {SecretResult::Status::Failed, {}, job.errorString().toStdString()};
    default:
        break;
    }
    std::string error = job.errorString().trimmed().toStdString();
    if (error.empty())
        error = "The secret service is not available.";
    return {SecretResult::Status::Unavailable, {}, std::move(error)};
}

// Runs the job to its end on the event loop. The caller owns the job (it does not delete
// itself), so its data can be read after it finished.
QCoro::Task<SecretResult> run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    // Never a plain file: without a secret service the call fails instead.
    job.setInsecureFallback(false);
    // A backend that is missing altogether may finish the job inside start().
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &job, [&finished] { finished = true; });
    job.start();
    if (!finished)
        co_await qCoro(&job, &QKeychain::Job::finished);
    co_return resultOf(job);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName) : serviceName(std::move(serviceName))
{}

QCoro::Task<SecretResult> KeychainSecretStore::read(std::string key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(serviceName);
    job->setKey(QString::fromStdString(key));
    SecretResult result = co_await run(*job);
    if (result.ok())
        result.value = job->textData().toStdString();
    co_return result;
}

QCoro::Task<SecretResult> KeychainSecretStore::write(std::string key, std::string value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(serviceName);
    job->setKey(QString::fromStdString(key));
    job->setTextData(QString::fromStdString(value));
    co_return co_await run(*job);
}

QCoro::Task<SecretResult> KeychainSecretStore::remove(std::string key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(serviceName);
    job->setKey(QString::fromStdString(key));
    SecretResult result = co_await run(*job);
    // Removing what is not there leaves the store as asked.
    if (result.status == SecretResult::Status::NotFound)
        result = {SecretResult::Status::Ok, {}, {}};
    co_return result;
}

} // namespace ostrevan
