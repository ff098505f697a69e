#pragma once

#include "common/Json.h"

#include <QByteArray>

namespace ostrevan::testing {

// JSON written inline in a test table.
inline Json json(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

} // namespace ostrevan::testing
