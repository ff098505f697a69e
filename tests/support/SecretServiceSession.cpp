#include "support/SecretServiceSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <chrono>

namespace ostrevan::testing {
namespace {

constexpr const char *kProbeConnection = "ostrevan-secret-service-probe";

// A session bus that only routes: it starts no service on demand, so what answers is what the
// test started.
QByteArray busConfiguration(const QString &socket)
{
    return QByteArrayLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path=") +
           socket.toUtf8() +
           QByteArrayLiteral(
               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

QString SecretServiceSession::missingPrograms()
{
    QStringList missing;
    for (const char *program : {"dbus-daemon", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing << QString::fromLatin1(program);
    }
    return missing.join(QStringLiteral(", "));
}

SecretServiceSession::SecretServiceSession()
{
    if (!start()) {
        stop(keyring);
        stop(bus);
    }
}

SecretServiceSession::~SecretServiceSession()
{
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kProbeConnection));
    stop(keyring);
    stop(bus);
    for (auto &[name, value] : saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void SecretServiceSession::setEnvironment(const char *name, const QByteArray &value)
{
    if (!saved.count(name))
        saved[name] =
            qEnvironmentVariableIsSet(name) ? std::make_unique<QByteArray>(qgetenv(name)) : nullptr;
    qputenv(name, value);
}

bool SecretServiceSession::start()
{
    if (!dir.isValid()) {
        error_ = QStringLiteral("no temporary directory");
        return false;
    }
    const QString runtime = dir.filePath(QStringLiteral("run"));
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(runtime);
    QDir().mkpath(home);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = dir.filePath(QStringLiteral("run/bus"));
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfiguration(socket)) < 0) {
        error_ = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();

    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000)) {
        error_ = QStringLiteral("dbus-daemon did not start: ") + bus.errorString();
        return false;
    }
    const QByteArray address = bus.readLine().trimmed();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    keyring.setProcessEnvironment(environment);
    keyring.setStandardOutputFile(QProcess::nullDevice());
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--replace"), QStringLiteral("--foreground"),
                   QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!keyring.waitForStarted(5000)) {
        error_ = QStringLiteral("gnome-keyring-daemon did not start: ") + keyring.errorString();
        return false;
    }
    // --unlock reads the keyring's password from standard input, up to its end.
    // (No event loop runs here: the password is pushed out before the channel closes.)
    keyring.write("ostrevan-test-password");
    keyring.waitForBytesWritten(5000);
    keyring.closeWriteChannel();

    // This process talks to the private bus from now on.
    setEnvironment("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection probe = QDBusConnection::connectToBus(QString::fromUtf8(address),
                                                          QString::fromLatin1(kProbeConnection));
    for (int waited = 0; waited < 10000; waited += 50) {
        if (probe.isConnected() &&
            probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            return true;
        if (keyring.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("the secret service did not appear on the bus");
    return false;
}

} // namespace ostrevan::testing
