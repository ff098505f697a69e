#include "uikit/widgets/AppIcons.h"
#include "requestviews/RequestEditors.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "requestviews/widgets/RequestViewWidgets.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QToolButton>

// The widget side of the body and headers editors' buttons: a flat text button with an icon
// that tells the renderer's request editors which of them was pressed.

namespace ostrevan {
namespace {

class EditorButton : public QToolButton
{
public:
    EditorButton(RuntimeRendererState &state, RequestEditors &editors) : state(state), editors(editors)
    {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(18, 18));
        connect(this, &QToolButton::clicked, this, [this] {
            if (!this->state.isDisposed())
                this->editors.buttonPressed(action);
        });
    }

    void showProps(const Json &props)
    {
        action = lenientText(props, "action");
        setObjectName(QString::fromStdString("editorButton:" + action));
        setText(QString::fromStdString(lenientText(props, "text")));
        const std::string icon = lenientText(props, "icon");
        const QColor color = colorProp(props, "color").value_or(QColor(Qt::black));
        if (icon != shownIcon || color != shownColor) {
            shownIcon = icon;
            shownColor = color;
            showCaptionInColour(this, color);
            if (icon == "json") {
                setIcon(appIcon("data_object", color, 18));
            } else {
                const Json name = icon;
                setIcon(runtimeIcon(&name));
            }
        }
    }

private:
    RuntimeRendererState &state;
    RequestEditors &editors;
    std::string action;
    std::string shownIcon;
    QColor shownColor;
};

class EditorButtonWidgets : public ViewWidgetFactory
{
public:
    explicit EditorButtonWidgets(RequestEditors &editors) : editors(editors) {}

    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new EditorButton(context.state, editors);
        button->showProps(view.props.json());
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<EditorButton *>(widget)->showProps(view.props.json());
    }

private:
    RequestEditors &editors;
};

} // namespace

void registerRequestEditorWidgets(ViewWidgetRegistry &registry, RequestEditors &editors)
{
    registry.add("editorButton", std::make_shared<EditorButtonWidgets>(editors));
}

} // namespace ostrevan
