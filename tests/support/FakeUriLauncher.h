#pragma once

#include "platform/UriLauncher.h"

#include <string>
#include <vector>

namespace ostrevan {

// Records the URIs it is asked to open and answers `accepts`. Installs itself while alive.
class FakeUriLauncher : public UriLauncher
{
public:
    FakeUriLauncher() { setUriLauncher(this); }
    ~FakeUriLauncher() override { setUriLauncher(nullptr); }

    bool accepts = true;
    std::vector<std::string> launched;

    bool launch(const QUrl &uri) override
    {
        launched.push_back(uri.toString(QUrl::FullyEncoded).toStdString());
        return accepts;
    }
};

} // namespace ostrevan
