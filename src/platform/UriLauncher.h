#pragma once

#include <QUrl>

namespace ostrevan {

// Hands a URI to the operating system's default handler for its scheme (for a file URI, the
// default application for the file's type). The URI goes over as one value, never through a
// command interpreter. The answer says whether the system accepted the request: false when no
// handler is registered or none is installed.
class UriLauncher
{
public:
    virtual ~UriLauncher() = default;
    virtual bool launch(const QUrl &uri) = 0;
};

// The launcher in force; none until the window installs one (launches then answer false).
UriLauncher *uriLauncher();
// Installs `launcher` (nullptr removes it). The caller keeps ownership.
void setUriLauncher(UriLauncher *launcher);

} // namespace ostrevan
