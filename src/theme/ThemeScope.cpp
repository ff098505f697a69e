#include "theme/ThemeScope.h"

#include <algorithm>
#include <vector>

namespace ostrevan {
namespace {

// Live scopes, oldest first; the newest is current.
std::vector<ThemeScope *> &liveScopes()
{
    static std::vector<ThemeScope *> scopes;
    return scopes;
}

std::shared_ptr<const AppThemeTokens> orDefault(std::shared_ptr<const AppThemeTokens> tokens)
{
    return tokens ? std::move(tokens)
                  : std::make_shared<const AppThemeTokens>(AppThemeTokens::defaultTheme());
}

} // namespace

ThemeScope::ThemeScope(std::shared_ptr<const AppThemeTokens> tokens, QObject *parent)
    : QObject(parent), current_(orDefault(std::move(tokens)))
{
    liveScopes().push_back(this);
}

ThemeScope::~ThemeScope()
{
    std::erase(liveScopes(), this);
}

void ThemeScope::setTokens(std::shared_ptr<const AppThemeTokens> tokens)
{
    tokens = orDefault(std::move(tokens));
    const bool notify = updateShouldNotify(current_.get(), tokens.get());
    current_ = std::move(tokens);
    if (notify)
        Q_EMIT tokensChanged(*current_);
}

AppThemeTokens ThemeScope::of()
{
    const ThemeScope *scope = current();
    return scope ? scope->tokens() : AppThemeTokens::defaultTheme();
}

ThemeScope *ThemeScope::current()
{
    return liveScopes().empty() ? nullptr : liveScopes().back();
}

} // namespace ostrevan
