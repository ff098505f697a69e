#pragma once

#include <QByteArray>

namespace ostrevan::testing {

// The bytes as a gzip stream (RFC 1952), as a server sends a body with Content-Encoding: gzip.
QByteArray gzipped(const QByteArray &bytes);

} // namespace ostrevan::testing
