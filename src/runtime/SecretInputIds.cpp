#include "runtime/SecretInputIds.h"

#include "ai/AiServiceCopy.h"
#include "common/Text.h"

namespace ostrevan {
namespace {

std::set<std::string> &secretIds()
{
    static std::set<std::string> ids{AiServiceCopy::builderKeyFieldId};
    return ids;
}

} // namespace

void SecretInputIds::add(const std::string &id)
{
    const std::string trimmed = trimmedText(id);
    if (!trimmed.empty())
        secretIds().insert(trimmed);
}

bool SecretInputIds::contains(const std::string &id)
{
    return secretIds().count(trimmedText(id)) > 0;
}

std::set<std::string> SecretInputIds::all()
{
    return secretIds();
}

} // namespace ostrevan
