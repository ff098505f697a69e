#include "common/UnwaitedTask.h"
#include "runtime/ChoiceNodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/ViewKindProps.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"
#include "runtime/widgets/WheelFocus.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolTip>

#include <array>

// The widget side of checkboxes, dropdowns and colour pickers. Each widget holds what the build
// that drew it saw (the node, the colour) and hands user changes to the renderer state, which
// writes the bind and re-renders or runs the dropdown's change.

namespace ostrevan {
namespace {

class CheckboxRow : public QWidget
{
public:
    explicit CheckboxRow(RuntimeRendererState &state) : state(state)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(0);
        box = new QCheckBox(this);
        layout->addWidget(box);
        description = new QLabel(this);
        description->setWordWrap(true);
        description->setTextFormat(Qt::PlainText);
        layout->addWidget(description);
        // Only the user's clicks: a render that ticks the box sends nothing back.
        connect(box, &QCheckBox::clicked, this,
                [this](bool ticked) { this->state.checkboxChanged(node, ticked); });
    }

    void apply(const CheckboxProps &props)
    {
        node = props.node;
        box->setText(QString::fromStdString(props.label));
        box->setChecked(props.ticked);
        const bool described = props.description.has_value();
        description->setVisible(described);
        if (described) {
            description->setText(QString::fromStdString(*props.description));
            // Under the title, past the indicator.
            const int indent = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                               box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
            description->setContentsMargins(indent, 0, 0, 0);
            QPalette palette = description->palette();
            palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
            description->setPalette(palette);
        }
    }

private:
    RuntimeRendererState &state;
    QCheckBox *box = nullptr;
    QLabel *description = nullptr;
    Json node;
};

// The height of a one-line text field in the body font with its usual padding.
constexpr int standardFieldHeight = 40;

// A dropdown of the options of its node. Only the user's choices (activated) reach the state; a
// render that shows another option sends nothing back.
class RuntimeDropdown : public QWidget
{
public:
    explicit RuntimeDropdown(RuntimeRendererState &state) : state(state)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(0);
        combo = new QComboBox(this);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(4);
        takeWheelOnlyWithFocus(combo);
        layout->addWidget(combo);
        connect(combo, &QComboBox::activated, this, [this](int index) {
            if (index < 0 || index >= combo->count())
                return;
            logUnwaited(this->state.dropdownChosen(node, combo->itemText(index).toStdString()),
                        "Dropdown choice");
        });
    }

    void apply(const DropdownProps &props)
    {
        node = props.node;
        QStringList options;
        for (const std::string &option : props.options)
            options << QString::fromStdString(option);
        const QSignalBlocker block(combo);
        QStringList shownOptions;
        for (int i = 0; i < combo->count(); ++i)
            shownOptions << combo->itemText(i);
        if (shownOptions != options) {
            combo->clear();
            combo->addItems(options);
        }
        combo->setCurrentIndex(std::clamp(props.shown, 0, std::max(0, combo->count() - 1)));
        QFont font;
        if (props.fontSize)
            font.setPixelSize(std::max(1, px(*props.fontSize)));
        combo->setFont(font);
        // A dense dropdown's list has a height limit.
        const int rowHeight = QFontMetrics(combo->font()).height() + 8;
        const int menuHeight = props.menuMaxHeight ? px(*props.menuMaxHeight) : -1;
        combo->setMaxVisibleItems(menuHeight > 0 ? std::max(1, menuHeight / rowHeight) : 10);
        combo->view()->setTextElideMode(Qt::ElideRight);
        // A given height replaces the box's own frame; `underline` draws a bottom line instead.
        const bool underline = props.underline;
        const int height = props.height ? px(*props.height) : -1;
        if (height >= 0) {
            combo->setFixedHeight(height);
        } else {
            // Without a given height a dropdown is as high as the one-line text fields it
            // usually stands beside.
            combo->setMinimumHeight(standardFieldHeight);
            combo->setMaximumHeight(QWIDGETSIZE_MAX);
        }
        QString sheet;
        if (height >= 0 || underline) {
            sheet = QStringLiteral("QComboBox { border: none;");
            if (underline) {
                const QColor line =
                    qColor(props.underlineColor).value_or(palette().color(QPalette::Mid));
                sheet += QStringLiteral(" border-bottom: 1px solid %1;").arg(line.name(QColor::HexArgb));
            }
            sheet += QStringLiteral(" }");
        }
        if (combo->styleSheet() != sheet)
            combo->setStyleSheet(sheet);
        // The window's palette fills buttons with the primary colour; a dropdown is a field and
        // takes the colours of the text inputs beside it.
        QPalette field = palette();
        field.setColor(QPalette::Button, field.color(QPalette::Base));
        field.setColor(QPalette::ButtonText, field.color(QPalette::Text));
        combo->setPalette(field);
        const int margin = px(props.marginY);
        layout()->setContentsMargins(0, margin, 0, margin);
    }

private:
    RuntimeRendererState &state;
    QComboBox *combo = nullptr;
    Json node;
};

// A card with the label and a swatch, the colour as selectable text and a slider per channel.
class ColourPickerCard : public QFrame
{
public:
    explicit ColourPickerCard(RuntimeRendererState &state) : state(state)
    {
        setObjectName(QStringLiteral("colourPickerCard"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(0);
        auto *header = new QHBoxLayout;
        label = new QLabel(this);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->setTextFormat(Qt::PlainText);
        header->addWidget(label, 1);
        swatch = new QFrame(this);
        swatch->setObjectName(QStringLiteral("colourSwatch"));
        swatch->setFixedSize(32, 32);
        header->addWidget(swatch);
        layout->addLayout(header);
        layout->addSpacing(8);
        hex = new QLabel(this);
        hex->setObjectName(QStringLiteral("colourHex"));
        hex->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(hex);
        const std::array<std::pair<const char *, ColourChannel>, 3> channels{
            {{"Red", ColourChannel::Red},
             {"Green", ColourChannel::Green},
             {"Blue", ColourChannel::Blue}}};
        for (std::size_t i = 0; i < channels.size(); ++i) {
            layout->addSpacing(4);
            layout->addLayout(sliderRow(i, channels[i].first, channels[i].second));
        }
    }

    void apply(const ColourPickerProps &props)
    {
        bind = props.bind;
        colour = props.colour & 0xFFFFFFu;
        label->setText(QString::fromStdString(props.label));
        hex->setText(QString::fromStdString(props.hex));
        const QColor shown = QColor::fromRgb(QRgb(colour));
        const QColor divider = qColor(props.divider).value_or(palette().color(QPalette::Mid));
        const QString border = divider.name(QColor::HexArgb);
        swatch->setStyleSheet(QStringLiteral("QFrame#colourSwatch { background: %1; border: 1px "
                                             "solid %2; border-radius: 6px; }")
                                  .arg(shown.name(), border));
        setStyleSheet(QStringLiteral("QFrame#colourPickerCard { background: palette(base); "
                                     "border: 1px solid %1; border-radius: %2px; }")
                          .arg(border)
                          .arg(px(props.radius)));
        for (std::size_t i = 0; i < sliders.size(); ++i) {
            const int channel = int((colour >> int(channelOf[i])) & 0xFF);
            const QSignalBlocker block(sliders[i]);
            sliders[i]->setValue(channel);
            values[i]->setText(QString::number(channel));
        }
    }

private:
    QLayout *sliderRow(std::size_t index, const char *name, ColourChannel channel)
    {
        auto *row = new QHBoxLayout;
        auto *title = new QLabel(QString::fromLatin1(name), this);
        title->setFixedWidth(56);
        row->addWidget(title);
        auto *slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QString::fromLatin1(name).toLower());
        slider->setRange(0, 255);
        slider->setSingleStep(1);
        slider->setPageStep(16);
        takeWheelOnlyWithFocus(slider);
        row->addWidget(slider, 1);
        auto *value = new QLabel(this);
        value->setFixedWidth(44);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value);
        sliders[index] = slider;
        values[index] = value;
        channelOf[index] = channel;
        connect(slider, &QSlider::valueChanged, this, [this, slider, value, channel](int position) {
            value->setText(QString::number(position));
            // The value as the slider's label while it is dragged.
            if (slider->isSliderDown())
                QToolTip::showText(QCursor::pos(), QString::number(position), slider);
            state.updateColour(bind, colour, channel, position);
        });
        return row;
    }

    RuntimeRendererState &state;
    QLabel *label = nullptr;
    QFrame *swatch = nullptr;
    QLabel *hex = nullptr;
    std::array<QSlider *, 3> sliders{};
    std::array<QLabel *, 3> values{};
    std::array<ColourChannel, 3> channelOf{};
    std::string bind;
    std::uint32_t colour = 0x2196F3u;
};

} // namespace

void registerChoiceWidgets(ViewWidgetRegistry &registry)
{
    registry.add("checkbox", std::make_shared<TypedWidgets<CheckboxProps, CheckboxRow>>());
    registry.add("dropdown", std::make_shared<TypedWidgets<DropdownProps, RuntimeDropdown>>());
    registry.add("colourPicker",
                 std::make_shared<TypedWidgets<ColourPickerProps, ColourPickerCard>>());
}

} // namespace ostrevan
