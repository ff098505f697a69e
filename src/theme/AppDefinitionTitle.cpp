#include "theme/AppDefinitionTitle.h"

namespace ostrevan {

std::string appDefinitionTitle(const Json &definition)
{
    const Json *title = findMember(definition, "title");
    return title && title->is_string() ? title->get<std::string>() : std::string("Ostrevan");
}

} // namespace ostrevan
