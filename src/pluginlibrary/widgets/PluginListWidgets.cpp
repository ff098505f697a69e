#include "pluginlibrary/PluginListPanel.h"
#include "pluginlibrary/PluginListProps.h"
#include "pluginlibrary/widgets/PluginLibraryWidgets.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/ViewKindProps.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/AppIcons.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// The widget side of the plugin list: the search field, the scrolling list of scanned files with
// their Install buttons, the "Create Plugin" button and the cards of the installed plugins.
// Presses go to the renderer's plugin list panel; what they change shows at the next render.

namespace ostrevan {
namespace {

constexpr const char *searchInputId = "pluginSearchInput";

QIcon runtimeIconIn(const char *name, const QColor &colour, int size)
{
    return appIcon((std::string("runtime/") + name).c_str(), colour, size);
}

class ElidingLabel : public QLabel
{
public:
    ElidingLabel()
    {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString &text)
    {
        if (text == full)
            return;
        full = text;
        setToolTip(text);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, width()))); }
    QString full;
};

// The search text lives in the renderer's text model of the field's id, so the render that each
// keystroke makes keeps text, cursor and focus.
class PluginSearchField : public QWidget
{
public:
    PluginSearchField(RuntimeRendererState &state, PluginListPanel &panel)
        : state(&state), panel(panel)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(searchInputId));
        edit->setPlaceholderText(QStringLiteral("Search plugins"));
        search = edit->addAction(QIcon(), QLineEdit::LeadingPosition);
        clear = new QAction(QStringLiteral("Clear plugin search"), edit);
        clear->setObjectName(QStringLiteral("pluginSearchClear"));
        clear->setToolTip(QStringLiteral("Clear plugin search"));
        layout->addWidget(edit);

        TextModel &model = state.textModels().modelFor(searchInputId);
        edit->setText(model.text());
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString &text) {
            if (!this->state || this->state->isDisposed())
                return;
            TextModel &model = this->state->textModels().modelFor(searchInputId);
            model.userEdited(text, edit->cursorPosition(), edit->selectionStart(),
                             edit->selectionEnd(), edit);
            this->panel.setSearchQuery(text.toStdString());
        });
        QObject::connect(&model, &TextModel::changed, edit,
                         [this, &model](TextModel::Source, const QObject *view) {
                             if (view == edit || edit->text() == model.text())
                                 return;
                             const QSignalBlocker blocker(edit);
                             edit->setText(model.text());
                         });
        QObject::connect(clear, &QAction::triggered, edit, [this] {
            if (!this->state || this->state->isDisposed())
                return;
            this->state->textModels().modelFor(searchInputId).setText(QString());
            this->panel.setSearchQuery(std::string());
        });
    }

    void apply(const SearchFieldProps &props)
    {
        const bool clearable = props.clearable;
        if (clearable != shownClear) {
            shownClear = clearable;
            if (clearable)
                edit->addAction(clear, QLineEdit::TrailingPosition);
            else
                edit->removeAction(clear);
        }
        QColor iconColor = qColor(props.textColor).value_or(Qt::black);
        iconColor.setAlphaF(0.6f);
        if (iconColor != shownIconColor) {
            shownIconColor = iconColor;
            search->setIcon(appIcon("search", iconColor, 20));
            clear->setIcon(appIcon("close", iconColor, 20));
        }
        const auto name = [](const std::optional<QColor> &color) {
            return color ? color->name(QColor::HexArgb) : QStringLiteral("#888888");
        };
        const QString sheet =
            QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; "
                           "padding: 3px 6px; color: %3; background: transparent; }"
                           "QLineEdit:focus { border: 1px solid %2; }")
                .arg(name(qColor(props.border)), name(qColor(props.focusBorder)),
                     name(qColor(props.textColor)));
        if (edit->styleSheet() != sheet)
            edit->setStyleSheet(sheet);
    }

private:
    RuntimeRendererState *state;
    PluginListPanel &panel;
    QLineEdit *edit;
    QAction *search;
    QAction *clear;
    bool shownClear = false;
    QColor shownIconColor;
};

// The scanned files in a scrolling box of a fixed height.
class ScannedList : public QScrollArea
{
public:
    ScannedList()
    {
        setObjectName(QStringLiteral("scannedPluginList"));
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        inner = new QWidget;
        inner->setAutoFillBackground(false);
        column = new QVBoxLayout(inner);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        setWidget(inner);
        viewport()->setAutoFillBackground(false);
    }
    void apply(const ScannedPluginListProps &props) { setFixedHeight(px(props.height)); }
    QWidget *childParent() const { return inner; }
    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(column);
        for (const HostedChild &child : children)
            column->addWidget(child.widget);
        column->addStretch(1);
    }

    QWidget *inner;
    QVBoxLayout *column;
};

class ScannedRow : public QWidget
{
public:
    ScannedRow(RuntimeRendererState &state, PluginListPanel &panel) : state(state), panel(panel)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(6);
        icon = new QLabel;
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        title = new ElidingLabel;
        subtitle = new ElidingLabel;
        QFont small = subtitle->font();
        small.setPixelSize(11);
        subtitle->setFont(small);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        button = new QPushButton;
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this] {
            if (!this->state.isDisposed())
                this->panel.runInBackground(this->panel.installScannedPlugin(path, mainJs),
                                            "Installing a scanned plugin");
        });
    }

    void apply(const ScannedPluginRowProps &props)
    {
        path = props.path;
        mainJs = props.mainJs;
        setObjectName(QString::fromStdString("scannedPlugin:" + path));
        title->setFullText(QString::fromStdString(props.title));
        subtitle->setFullText(QString::fromStdString(props.subtitle));
        const bool installed = props.installed;
        const QColor colour =
            qColor(installed ? props.accent : props.color).value_or(QColor(Qt::black));
        icon->setPixmap(
            (installed ? appIcon("check", colour, 18) : appIcon("data_object", colour, 18))
                .pixmap(18, 18));
        button->setText(QString::fromStdString(props.buttonText));
        button->setEnabled(props.buttonEnabled);
    }

private:
    RuntimeRendererState &state;
    PluginListPanel &panel;
    QLabel *icon;
    ElidingLabel *title;
    ElidingLabel *subtitle;
    QPushButton *button;
    std::string path;
    std::string mainJs;
};

template <typename Widget, typename Props>
using PanelWidgets = FeatureWidgets<Widget, PluginListPanel, Props>;

// "Create Plugin": a full-width outlined button.
class CreateButton : public QPushButton
{
public:
    CreateButton(RuntimeRendererState &state, PluginListPanel &panel) : state(state), panel(panel)
    {
        setObjectName(QStringLiteral("createPluginButton"));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(this, &QPushButton::clicked, this, [this] {
            if (!this->state.isDisposed())
                this->panel.runInBackground(this->panel.showCreatePluginDialog(),
                                            "The create plugin dialog");
        });
    }
    void apply(const PluginListButtonProps &props)
    {
        setText(QString::fromStdString(props.text));
        const QColor colour = qColor(props.color).value_or(QColor(Qt::black));
        // An outlined button: its caption in the text colour, not the filled buttons' white.
        showCaptionInColour(this, colour);
        setIcon(runtimeIconIn("add", colour, 18));
        const QString sheet = QStringLiteral("QPushButton { border: 1px solid palette(mid); "
                                             "border-radius: 8px; padding: 5px 10px; "
                                             "background: transparent; color: %1; }")
                                  .arg(colour.name(QColor::HexArgb));
        if (styleSheet() != sheet)
            setStyleSheet(sheet);
    }

private:
    RuntimeRendererState &state;
    PluginListPanel &panel;
};

QToolButton *smallIconButton(QIcon icon, const QString &tooltip, const QString &objectName)
{
    auto *button = new QToolButton;
    button->setIcon(icon);
    button->setIconSize(QSize(17, 17));
    button->setFixedSize(30, 30);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// One installed plugin: a bordered card with its icon, name, id and version, priority, the
// Enabled/Disabled pill with the switch (a progress mark while a toggle is in flight) and the
// View, Edit and Delete buttons.
class InstalledCard : public QFrame
{
public:
    InstalledCard(RuntimeRendererState &state, PluginListPanel &panel) : state(state), panel(panel)
    {
        setFrameShape(QFrame::StyledPanel);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(8, 6, 8, 6);
        outer->setSpacing(4);
        auto *top = new QHBoxLayout;
        top->setSpacing(8);
        icon = new QLabel;
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        name = new QLabel;
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
        idLine = new ElidingLabel;
        priorityLine = new ElidingLabel;
        QFont small = idLine->font();
        small.setPixelSize(11);
        idLine->setFont(small);
        priorityLine->setFont(small);
        texts->addWidget(name);
        texts->addWidget(idLine);
        texts->addWidget(priorityLine);
        top->addLayout(texts, 1);
        outer->addLayout(top);

        auto *controls = new QHBoxLayout;
        controls->setSpacing(6);
        pill = new QLabel;
        pill->setObjectName(QStringLiteral("pluginStatePill"));
        controls->addWidget(pill);
        toggle = new QCheckBox;
        toggle->setCursor(Qt::PointingHandCursor);
        controls->addWidget(toggle);
        progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(18, 18);
        progress->setObjectName(QStringLiteral("pluginToggleProgress"));
        controls->addWidget(progress);
        controls->addStretch(1);
        view = smallIconButton(QIcon(), QStringLiteral("View Plugin"), QStringLiteral("viewPlugin"));
        edit = smallIconButton(QIcon(), QStringLiteral("Edit Plugin"), QStringLiteral("editPlugin"));
        remove = smallIconButton(QIcon(), QStringLiteral("Delete Plugin"),
                                 QStringLiteral("deletePlugin"));
        controls->addWidget(view);
        controls->addWidget(edit);
        controls->addWidget(remove);
        outer->addLayout(controls);

        // The switch shows what the host publishes: a click asks for the toggle once and puts
        // the switch back until the new list arrives.
        connect(toggle, &QCheckBox::clicked, this, [this] {
            {
                const QSignalBlocker blocker(toggle);
                toggle->setChecked(enabled);
            }
            if (this->state.isDisposed() || this->panel.isToggling(id))
                return;
            this->panel.runInBackground(this->panel.togglePlugin(id), "Switching a plugin");
        });
        connect(view, &QToolButton::clicked, this, [this] {
            act(this->panel.showReadPluginDialog(id), "The plugin view");
        });
        connect(edit, &QToolButton::clicked, this, [this] {
            act(this->panel.showUpdatePluginDialog(id), "The plugin editor");
        });
        connect(remove, &QToolButton::clicked, this, [this] {
            act(this->panel.deletePluginWithConfirm(id), "Deleting a plugin");
        });
    }

    void apply(const InstalledPluginCardProps &props)
    {
        id = props.id;
        enabled = props.enabled;
        const bool toggling = props.toggling;
        toggle->setObjectName(QString::fromStdString("pluginSwitch:" + id));
        const QColor primary = qColor(props.primary).value_or(QColor(Qt::blue));
        const QColor disabled = qColor(props.disabled).value_or(QColor(Qt::gray));
        const QColor text = qColor(props.text).value_or(QColor(Qt::black));
        const QColor danger = qColor(props.danger).value_or(QColor(Qt::red));
        icon->setPixmap(appIcon("extension", enabled ? primary : disabled, 18).pixmap(18, 18));
        name->setText(QString::fromStdString(props.name));
        idLine->setFullText(QString::fromStdString(props.idLine));
        priorityLine->setFullText(QString::fromStdString(props.priorityLine));
        pill->setText(enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        const QColor pillColour = enabled ? primary : disabled;
        QColor fill = pillColour;
        fill.setAlphaF(0.14f);
        pill->setStyleSheet(QStringLiteral("QLabel { border-radius: 9px; padding: 1px 8px; "
                                           "font-size: 11px; color: %1; background: %2; }")
                                .arg(pillColour.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
        {
            const QSignalBlocker blocker(toggle);
            toggle->setChecked(enabled);
        }
        toggle->setVisible(!toggling);
        progress->setVisible(toggling);
        view->setIcon(appIcon("eye", text, 17));
        edit->setIcon(runtimeIconIn("edit", text, 17));
        remove->setIcon(runtimeIconIn("delete", danger, 17));
    }

private:
    void act(QCoro::Task<> work, const char *what)
    {
        if (!state.isDisposed())
            panel.runInBackground(std::move(work), what);
    }

    RuntimeRendererState &state;
    PluginListPanel &panel;
    QLabel *icon;
    QLabel *name;
    ElidingLabel *idLine;
    ElidingLabel *priorityLine;
    QLabel *pill;
    QCheckBox *toggle;
    QProgressBar *progress;
    QToolButton *view;
    QToolButton *edit;
    QToolButton *remove;
    std::string id;
    bool enabled = false;
};

} // namespace

void registerPluginListWidgets(ViewWidgetRegistry &registry, PluginListPanel &panel)
{
    registry.add("pluginSearchField",
                 std::make_shared<PanelWidgets<PluginSearchField, SearchFieldProps>>(panel));
    registry.add("scannedPluginList",
                 std::make_shared<TypedWidgets<ScannedPluginListProps, ScannedList>>());
    registry.add("scannedPluginRow",
                 std::make_shared<PanelWidgets<ScannedRow, ScannedPluginRowProps>>(panel));
    registry.add("pluginListButton",
                 std::make_shared<PanelWidgets<CreateButton, PluginListButtonProps>>(panel));
    registry.add("installedPluginCard",
                 std::make_shared<PanelWidgets<InstalledCard, InstalledPluginCardProps>>(panel));
}

} // namespace ostrevan
