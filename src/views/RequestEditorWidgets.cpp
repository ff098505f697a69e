#include "app/widgets/AppIcons.h"
#include "runtime/RequestEditors.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QToolButton>

// The widget side of the body and headers editors' buttons: a flat text button with an icon
// that tells the renderer's request editors which of them was pressed.

namespace ostrevan {
namespace {

class EditorButton : public QToolButton
{
public:
    explicit EditorButton(RuntimeRendererState &state) : state(state)
    {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(18, 18));
        connect(this, &QToolButton::clicked, this, [this] {
            if (!this->state.isDisposed())
                this->state.requestEditors().buttonPressed(action);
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
    std::string action;
    std::string shownIcon;
    QColor shownColor;
};

class EditorButtonWidgets : public ViewWidgetFactory
{
public:
    QWidget *create(const ViewNode &view, ViewWidgetContext &context) const override
    {
        auto *button = new EditorButton(context.state);
        button->showProps(view.props);
        return button;
    }
    void update(QWidget *widget, const ViewNode &view, ViewWidgetContext &) const override
    {
        static_cast<EditorButton *>(widget)->showProps(view.props);
    }
};

} // namespace

void registerRequestEditorWidgets(ViewWidgetRegistry &registry)
{
    registry.add("editorButton", std::make_shared<EditorButtonWidgets>());
}

} // namespace ostrevan
