#pragma once

#include <string>

namespace ostrevan {

// The preview of a long text: its first `limit` characters, then a line saying how many were
// cut off ("... truncated <n> chars ..."); a text within the limit as it is.
std::string textPreview(const std::string &content, int limit);

} // namespace ostrevan
