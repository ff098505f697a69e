#pragma once

#include <QBluetoothUuid>

#include <string>

namespace ostrevan {

// UUIDs as plugins write them: lower case without braces, or the Bluetooth base UUID's short
// forms (16 or 32 bits in hex).
inline std::string uuidText(const QBluetoothUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower().toStdString();
}

inline QBluetoothUuid uuidFromText(const std::string &text)
{
    const QString trimmed = QString::fromStdString(text).trimmed();
    bool ok = false;
    if (trimmed.size() == 4 || trimmed.size() == 8) {
        const quint32 value = trimmed.toUInt(&ok, 16);
        if (ok)
            return trimmed.size() == 4 ? QBluetoothUuid(quint16(value)) : QBluetoothUuid(value);
    }
    return QBluetoothUuid(trimmed);
}

} // namespace ostrevan
