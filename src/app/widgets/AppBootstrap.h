#pragma once

#include "app/LoadedApp.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class QLabel;

namespace ostrevan {

class DialogFilePicker;
class DesktopUriLauncher;
class GuiClipboard;
class KeychainSecretStore;
class PluginDrivenApp;

// The program's one window. It shows "Starting Ostrevan..." while the workspace is loaded and
// the plugin host is created and initialised, then the root application; a failure anywhere in
// start-up shows "Ostrevan could not start." with the error and nothing else, until the user
// closes the window. Start-up runs once: there is no retry.
class AppBootstrap : public QWidget
{
    Q_OBJECT

public:
    enum class Stage
    {
        Starting,
        Failed,
        Running
    };

    // The start-up sequence; tests replace it.
    using Loader = std::function<QCoro::Task<LoadedApp>()>;

    // Starts the start-up sequence at once (`loader`, else the real one).
    explicit AppBootstrap(Loader loader = {}, QWidget *parent = nullptr);
    ~AppBootstrap() override;

    Stage stage() const { return stage_; }
    // The failure's text while the failure screen shows.
    QString failureText() const;
    // The root application once start-up succeeded.
    PluginDrivenApp *app() const { return app_; }

    // The workspace first (completely loaded), then the plugin host, created and initialised.
    static QCoro::Task<LoadedApp> load();

Q_SIGNALS:
    void stageChanged(ostrevan::AppBootstrap::Stage stage);

private:
    QCoro::Task<> startup(Loader loader);
    static void saveBeforeQuit(AppState &appState);
    QWidget *startingPage();
    QWidget *failurePage();

    Stage stage_ = Stage::Starting;
    QStackedLayout *pages;
    QLabel *failureLabel = nullptr;
    std::optional<LoadedApp> loaded;
    PluginDrivenApp *app_ = nullptr;
    std::unique_ptr<DialogFilePicker> picker;
    std::unique_ptr<GuiClipboard> desktopClipboard;
    std::unique_ptr<DesktopUriLauncher> desktopLauncher;
    std::unique_ptr<KeychainSecretStore> secrets;
};

} // namespace ostrevan
