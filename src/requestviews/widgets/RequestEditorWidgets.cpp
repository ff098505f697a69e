#include "requestviews/RequestEditorProps.h"
#include "requestviews/RequestEditors.h"
#include "requestviews/widgets/RequestViewWidgets.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "uikit/widgets/AppIcons.h"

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

    void apply(const EditorButtonProps &props)
    {
        action = props.action;
        setObjectName(QString::fromStdString("editorButton:" + action));
        setText(QString::fromStdString(props.text));
        const QColor color = qColor(props.color).value_or(QColor(Qt::black));
        if (props.icon != shownIcon || color != shownColor) {
            shownIcon = props.icon;
            shownColor = color;
            showCaptionInColour(this, color);
            if (shownIcon == "json") {
                setIcon(appIcon("data_object", color, 18));
            } else {
                const Json name = shownIcon;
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

} // namespace

void registerRequestEditorWidgets(ViewWidgetRegistry &registry, RequestEditors &editors)
{
    registry.add(
        "editorButton",
        std::make_shared<FeatureWidgets<EditorButton, RequestEditors, EditorButtonProps>>(editors));
}

} // namespace ostrevan
