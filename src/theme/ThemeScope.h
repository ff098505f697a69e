#pragma once

#include "theme/AppThemeTokens.h"

#include <QObject>

#include <memory>

namespace ostrevan {

// The process-wide provider of the current theme tokens. The root window creates one scope and
// hands it new tokens on every published app definition; readers take the tokens with of() and
// follow tokensChanged on current().
class ThemeScope : public QObject
{
    Q_OBJECT

public:
    // Becomes the current scope for as long as it lives (the newest scope wins).
    explicit ThemeScope(std::shared_ptr<const AppThemeTokens> tokens, QObject *parent = nullptr);
    ~ThemeScope() override;

    const AppThemeTokens &tokens() const { return *current_; }
    std::shared_ptr<const AppThemeTokens> sharedTokens() const { return current_; }

    // Replaces the tokens; tokensChanged follows when updateShouldNotify says so.
    void setTokens(std::shared_ptr<const AppThemeTokens> tokens);

    // Dependents rebuild when the scope carries another tokens object: identity, not equality,
    // so every rebuild of the root window reaches them.
    static bool updateShouldNotify(const AppThemeTokens *previous, const AppThemeTokens *next)
    {
        return previous != next;
    }

    // The tokens of the current scope, or AppThemeTokens::defaultTheme() when there is none.
    static AppThemeTokens of();
    static ThemeScope *current();

Q_SIGNALS:
    void tokensChanged(const ostrevan::AppThemeTokens &tokens);

private:
    std::shared_ptr<const AppThemeTokens> current_;
};

} // namespace ostrevan
