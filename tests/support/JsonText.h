#pragma once

#include "common/Json.h"

#include <QByteArray>
#include <QString>

namespace ostrevan::testing {

// JSON written inline in a test table.
inline Json json(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

// Compact JSON text, so that a comparison that fails shows both values.
inline QString jsonText(const Json &value)
{
    return QString::fromStdString(dumpJson(value));
}

} // namespace ostrevan::testing
