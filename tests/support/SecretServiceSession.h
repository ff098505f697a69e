#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace ostrevan::testing {

// A real Secret Service for one test: a private D-Bus session bus (no service activation) and
// gnome-keyring's secrets component on it, its keyring in a temporary directory, unlocked with a
// test password. While it lives, this process talks to that bus; the environment it replaced is
// put back and both daemons are stopped when it goes.
class SecretServiceSession
{
public:
    // The programs it needs, or a text naming those that are missing.
    static QString missingPrograms();

    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession &) = delete;
    SecretServiceSession &operator=(const SecretServiceSession &) = delete;

    // Empty once the service answers on the bus; else why it did not start.
    const QString &error() const { return error_; }

private:
    void setEnvironment(const char *name, const QByteArray &value);
    bool start();

    QTemporaryDir dir;
    QProcess bus;
    QProcess keyring;
    QString error_;
    // The variables this session replaced, with their earlier values (none: unset).
    std::map<QByteArray, std::unique_ptr<QByteArray>> saved;
};

} // namespace ostrevan::testing
