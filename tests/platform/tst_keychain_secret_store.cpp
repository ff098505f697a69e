#include "ai/OpenAiCredentialStore.h"
#include "platform/KeychainSecretStore.h"
#include "support/AwaitTask.h"
#include "support/SecretServiceSession.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace std::string_literals;

namespace {

// Every file below `path`.
QStringList filesBelow(const QString &path)
{
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

// The key store on the desktop's secret service, as the program uses it.
class tst_KeychainSecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // First: nothing in this process has reached a session bus yet.
    void withoutSecretServiceNothingIsWritten();
    void realSecretService();

private:
    QTemporaryDir home;
};

void tst_KeychainSecretStore::initTestCase()
{
    QVERIFY(home.isValid());
    // Wherever a library would put a plain file of its own, it lands here, where it is seen.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run")).toUtf8());
}

void tst_KeychainSecretStore::cleanupTestCase()
{
    setSecretStore(nullptr);
}

void tst_KeychainSecretStore::withoutSecretServiceNothingIsWritten()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            ("unix:path=" + home.filePath(QStringLiteral("no-bus-here"))).toUtf8());
    KeychainSecretStore store;
    setSecretStore(&store);

    const SecretResult written = awaitTask(store.write(OpenAiCredentialStore::entryName, "sk-x"));
    QCOMPARE(written.status, SecretResult::Status::Unavailable);
    QVERIFY(!written.error.empty());
    QVERIFY(!awaitTask(OpenAiCredentialStore::saveApiKey("sk-nowhere-123")));
    QVERIFY(OpenAiCredentialStore::lastError());
    QCOMPARE(awaitTask(OpenAiCredentialStore::readApiKey()), std::optional<std::string>());
    QVERIFY(OpenAiCredentialStore::lastError());

    // No fallback file anywhere: neither in the home directory nor in the support directory.
    QCOMPARE(filesBelow(home.path()), QStringList());
    QCOMPARE(filesBelow(qEnvironmentVariable("OSTREVAN_SUPPORT_DIR")), QStringList());
    setSecretStore(nullptr);
}

void tst_KeychainSecretStore::realSecretService()
{
    if (const QString missing = SecretServiceSession::missingPrograms(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: ") + missing));
    SecretServiceSession session;
    QVERIFY2(session.error().isEmpty(), qPrintable(session.error()));
    const std::string key = "sk-real-service-4d3c2b1a";
    {
        KeychainSecretStore store;
        setSecretStore(&store);
        QVERIFY(awaitTask(OpenAiCredentialStore::saveApiKey("  " + key + "  ")));
        QVERIFY(!OpenAiCredentialStore::lastError());
    }
    {
        // Another instance finds it: it lives in the service, not in the object.
        KeychainSecretStore store;
        setSecretStore(&store);
        QCOMPARE(awaitTask(OpenAiCredentialStore::readApiKey()), std::optional<std::string>(key));
        QVERIFY(awaitTask(OpenAiCredentialStore::deleteApiKey()));
        QCOMPARE(awaitTask(OpenAiCredentialStore::readApiKey()), std::optional<std::string>());
        // A missing entry is no failure, and deleting it again is none either.
        QVERIFY(!OpenAiCredentialStore::lastError());
        QVERIFY(awaitTask(OpenAiCredentialStore::deleteApiKey()));
        const SecretResult missing = awaitTask(store.read(OpenAiCredentialStore::entryName));
        QCOMPARE(missing.status, SecretResult::Status::NotFound);
    }
    setSecretStore(nullptr);
    QCOMPARE(filesBelow(home.path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_KeychainSecretStore)
#include "tst_keychain_secret_store.moc"
