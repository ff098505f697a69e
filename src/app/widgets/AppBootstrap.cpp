#include "app/widgets/AppBootstrap.h"

#include "theme/AppThemeTokens.h"
#include "uikit/widgets/AppIcons.h"
#include "app/widgets/PluginDrivenApp.h"
#include "theme/widgets/ThemeData.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/FileWrites.h"
#include "common/UnwaitedTask.h"
#include "ai/OpenAiServiceAddress.h"
#include "devices/PlatformBridgeService.h"
#include "platform/KeychainSecretStore.h"
#include "platform/widgets/DesktopUriLauncher.h"
#include "platform/widgets/DialogFilePicker.h"
#include "platform/widgets/GuiClipboard.h"
#include "plugins/PluginCommandWorker.h"
#include "plugins/PluginScriptEvaluation.h"
#include "workspace/JsonFilePreferencesStore.h"
#include "workspace/SupportDirectory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrevan {
namespace {

// A circular progress indicator: a turning arc.
class BusyIndicator : public QWidget
{
public:
    explicit BusyIndicator(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("startupProgress"));
        setFixedSize(36, 36);
        turn.setInterval(16);
        connect(&turn, &QTimer::timeout, this, [this] {
            angle = (angle + 6) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { turn.start(); }
    void hideEvent(QHideEvent *) override { turn.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(rect().adjusted(4, 4, -4, -4), -angle * 16, 270 * 16);
    }

private:
    QTimer turn;
    int angle = 0;
};

} // namespace

AppBootstrap::AppBootstrap(Loader loader, QWidget *parent)
    : QWidget(parent), picker(std::make_unique<DialogFilePicker>(this)),
      desktopClipboard(std::make_unique<GuiClipboard>()),
      desktopLauncher(std::make_unique<DesktopUriLauncher>()),
      secrets(std::make_unique<KeychainSecretStore>())
{
    setObjectName(QStringLiteral("appBootstrap"));
    setWindowTitle(QStringLiteral("Ostrevan"));
    resize(1280, 800);
    // Below this the three columns leave the request composer too narrow for the URL and Send.
    setMinimumSize(1100, 680);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    AppThemeTokens::defaultTheme().toThemeData().applyToApplication();
    setFilePicker(picker.get());
    setClipboard(desktopClipboard.get());
    setUriLauncher(desktopLauncher.get());
    setSecretStore(secrets.get());

    pages = new QStackedLayout(this);
    pages->addWidget(startingPage());
    pages->addWidget(failurePage());

    startup(loader ? std::move(loader) : Loader(&AppBootstrap::load));
}

AppBootstrap::~AppBootstrap()
{
    if (filePicker() == picker.get())
        setFilePicker(nullptr);
    if (clipboard() == desktopClipboard.get())
        setClipboard(nullptr);
    if (uriLauncher() == desktopLauncher.get())
        setUriLauncher(nullptr);
    if (&secretStore() == secrets.get())
        setSecretStore(nullptr);
    // The root application holds the workspace and the plugin host: it goes before them.
    delete app_;
    app_ = nullptr;
    if (loaded)
        saveBeforeQuit(*loaded->appState);
}

// A change is saved 120 ms after it was made: one made just before the window closed is written
// here, waiting in a local event loop for the pass to end (the plugin host is disposed by now,
// so nothing of it runs meanwhile).
void AppBootstrap::saveBeforeQuit(AppState &appState)
{
    if (!appState.hasUnsavedChanges())
        return;
    try {
        QCoro::waitFor(appState.save());
    } catch (const std::exception &error) {
        debugPrint("The app state could not be saved before quitting: " +
                   ostrevan::failureText(error));
    }
}

QString AppBootstrap::failureText() const
{
    return stage_ == Stage::Failed && failureLabel ? failureLabel->text() : QString();
}

QCoro::Task<LoadedApp> AppBootstrap::load()
{
    LoadedApp app;
    // The plugin worker starts its process and engine while the files below are read: the first
    // rebuild, which the window waits for, then finds it ready.
    if (pluginScriptMode() == PluginScriptMode::Worker)
        logUnwaited(pluginCommandWorker().startAhead(), "Starting the plugin worker");
    // A program killed in the middle of a save leaves the temporary file of that save behind.
    try {
        removeLeftoverWriteTemporaries(appDataDirectory(), {QStringLiteral("app_state.json"),
                                                            QStringLiteral("plugins.json"),
                                                            QStringLiteral("preferences.json")});
    } catch (const std::exception &error) {
        debugPrint("Leftover temporary files were not removed: " + ostrevan::failureText(error));
    }
    app.preferences = JsonFilePreferencesStore::inDataDirectory();
    co_await OpenAiServiceAddress::load(app.preferences.get());
    app.appState = std::make_unique<AppState>(app.preferences);
    // Plugins' preference operations share the program's own store.
    PlatformBridgeService::instance().setPreferences(app.preferences);
    co_await app.appState->load();
    app.pluginManager = std::make_unique<PluginManager>(*app.appState, app.preferences);
    co_await app.pluginManager->init();
    co_return app;
}

QCoro::Task<> AppBootstrap::startup(Loader loader)
{
    QPointer<AppBootstrap> guard(this);
    std::optional<LoadedApp> result;
    std::string failure;
    try {
        result = co_await loader();
    } catch (const std::exception &error) {
        failure = ostrevan::failureText(error);
    } catch (...) {
        failure = "Unknown error";
    }
    if (!guard)
        co_return;
    if (!result) {
        debugPrint("STARTUP FAILED error=" + failure);
        failureLabel->setText(QString::fromStdString(failure));
        stage_ = Stage::Failed;
        pages->setCurrentIndex(1);
        Q_EMIT stageChanged(stage_);
        co_return;
    }
    loaded = std::move(result);
    app_ = new PluginDrivenApp(*loaded->appState, *loaded->pluginManager, this);
    pages->addWidget(app_);
    pages->setCurrentWidget(app_);
    stage_ = Stage::Running;
    Q_EMIT stageChanged(stage_);
}

QWidget *AppBootstrap::startingPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("startingPage"));
    page->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(new BusyIndicator, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *label = new QLabel(QStringLiteral("Starting Ostrevan..."));
    label->setObjectName(QStringLiteral("startingText"));
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget *AppBootstrap::failurePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("failurePage"));
    page->setAutoFillBackground(true);

    auto *content = new QWidget;
    content->setMaximumWidth(520 + 2 * 24);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto *icon = new QLabel;
    icon->setPixmap(appIcon("error").pixmap(42, 42));
    icon->setFixedSize(42, 42);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto *heading = new QLabel(QStringLiteral("Ostrevan could not start."));
    heading->setObjectName(QStringLiteral("failureHeading"));
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addSpacing(12);

    failureLabel = new QLabel;
    failureLabel->setObjectName(QStringLiteral("failureText"));
    failureLabel->setAlignment(Qt::AlignCenter);
    failureLabel->setWordWrap(true);
    failureLabel->setTextFormat(Qt::PlainText);
    failureLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(failureLabel);

    // As wide as the page allows up to the limit, centred.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(content);
    centred->addStretch(1);
    auto *outer = new QVBoxLayout(page);
    outer->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    return page;
}

} // namespace ostrevan
