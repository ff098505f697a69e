#include "app/widgets/PluginDrivenApp.h"

#include "app/widgets/WindowRendererComposer.h"
#include "theme/AppDefinitionTitle.h"
#include "theme/widgets/ThemeData.h"
#include "automation/widgets/InAppRobotOverlay.h"
#include "plugins/PluginManager.h"
#include "shell/widgets/InputDiagnosticsScope.h"
#include "uikit/widgets/Navigator.h"
#include "shell/widgets/RuntimeShell.h"
#include "workspace/AppState.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace ostrevan {

PluginDrivenApp::PluginDrivenApp(AppState &appState, PluginManager &pluginManager, QWidget *parent)
    : QWidget(parent), appState(appState), pluginManager(pluginManager), scope(nullptr)
{
    setObjectName(QStringLiteral("pluginDrivenApp"));

    boundary = new QWidget;
    boundary->setObjectName(QStringLiteral("inAppCaptureBoundary"));
    navigator_ = new Navigator;
    shell_ = new RuntimeShell(appState, pluginManager, boundary, windowRendererComposer());
    navigator_->setHome(shell_);
    robotOverlay_ = new InAppRobotOverlay(appState);

    // Both layers fill the boundary; the overlay, added last, lies on top.
    auto *stack = new QGridLayout(boundary);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(navigator_, 0, 0);
    stack->addWidget(robotOverlay_, 0, 0);
    robotOverlay_->raise();

    diagnostics = new InputDiagnosticsScope(appState, boundary);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(diagnostics);

    connect(&pluginManager, &PluginManager::appDefinitionChanged, this,
            [this](const Json &definition) { build(definition); });
    build(pluginManager.appDefinition());
}

PluginDrivenApp::~PluginDrivenApp()
{
    dispose();
}

void PluginDrivenApp::dispose()
{
    pluginManager.dispose();
}

void PluginDrivenApp::build(const Json &definition)
{
    // New tokens on every definition: the scope's dependents rebuild each time.
    auto tokens = std::make_shared<const AppThemeTokens>(AppThemeTokens::forDefinition(definition));
    tokens->toThemeData().applyToApplication();
    scope.setTokens(std::move(tokens));

    title_ = QString::fromStdString(appDefinitionTitle(definition));
    window()->setWindowTitle(title_);
}

} // namespace ostrevan
