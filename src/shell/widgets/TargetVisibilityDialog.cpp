#include "shell/widgets/TargetVisibilityDialog.h"

#include "uikit/widgets/AppIcons.h"
#include "common/UnwaitedTask.h"
#include "shell/TargetVisibility.h"
#include "uikit/widgets/DialogRoute.h"
#include "uikit/widgets/Navigator.h"
#include "shell/widgets/RuntimeShell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrevan {
namespace {

constexpr int boxWidth = 520;
constexpr int boxHeight = 560;

// `text` laid out in at most `lines` lines of `width`, the last one cut with an ellipsis.
QString elidedLines(const QString &text, const QFont &font, int width, int lines)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList shown;
    int start = 0;
    for (int line = 0; line < lines; ++line) {
        QTextLine next = layout.createLine();
        if (!next.isValid())
            break;
        next.setLineWidth(width);
        if (line == lines - 1) {
            shown << QFontMetrics(font).elidedText(text.mid(start), Qt::ElideRight, width);
            break;
        }
        shown << text.mid(next.textStart(), next.textLength()).trimmed();
        start = next.textStart() + next.textLength();
    }
    layout.endLayout();
    return shown.join(u'\n');
}

// One target: a cross when it is hidden, a check mark when shown; the id and its classes.
class TargetRow : public QWidget
{
public:
    TargetRow(const QString &id, const QString &classes, bool hidden,
              std::function<void()> onClick, QWidget *parent = nullptr)
        : QWidget(parent), classesText(classes), onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("targetVisibilityRow"));
        setProperty("targetId", id);
        setProperty("targetHidden", hidden);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(12, 6, 12, 6);
        line->setSpacing(16);
        auto *icon = new QLabel;
        const QColor colour = palette().color(QPalette::Text);
        icon->setPixmap(appIcon(hidden ? "close" : "check", colour, 20).pixmap(20, 20));
        icon->setFixedSize(20, 20);
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = new QLabel(id);
        title->setObjectName(QStringLiteral("targetVisibilityRowTitle"));
        title->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        if (!classes.isEmpty()) {
            subtitle = new QLabel;
            subtitle->setObjectName(QStringLiteral("targetVisibilityRowClasses"));
            subtitle->setTextFormat(Qt::PlainText);
            QPalette muted = subtitle->palette();
            muted.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
            subtitle->setPalette(muted);
            QFont small = subtitle->font();
            small.setPointSizeF(small.pointSizeF() * 0.9);
            subtitle->setFont(small);
            texts->addWidget(subtitle);
        }
        line->addLayout(texts, 1);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (subtitle)
            subtitle->setText(elidedLines(classesText, subtitle->font(),
                                          std::max(40, subtitle->width()), 2));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick();
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse())
            return;
        QPainter painter(this);
        QColor hover = palette().color(QPalette::Text);
        hover.setAlpha(18);
        painter.fillRect(rect(), hover);
    }

private:
    QString classesText;
    QLabel *subtitle = nullptr;
    std::function<void()> onClick;
};

} // namespace

TargetVisibilityDialog::TargetVisibilityDialog(RuntimeShell &shell, Json definition,
                                               QWidget *parent)
    : QFrame(parent), shell(shell), definition(std::move(definition))
{
    setObjectName(QStringLiteral("targetVisibilityDialog"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFrameShape(QFrame::NoFrame);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    auto *heading = new QLabel(QStringLiteral("Show / Hide UI"));
    heading->setObjectName(QStringLiteral("targetVisibilityTitle"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(22);
    heading->setFont(headingFont);
    column->addWidget(heading);

    auto *box = new QWidget;
    box->setFixedSize(boxWidth, boxHeight);
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(10);
    filter = new QLineEdit;
    filter->setObjectName(QStringLiteral("targetVisibilityFilter"));
    filter->setPlaceholderText(QStringLiteral("Filter ids or classes"));
    filter->addAction(appIcon("search", palette().color(QPalette::Text), 20),
                      QLineEdit::LeadingPosition);
    filter->setMinimumHeight(36);
    boxColumn->addWidget(filter);
    scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("targetVisibilityList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    boxColumn->addWidget(scroll, 1);
    column->addWidget(box);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    showAllButton = new QPushButton(QStringLiteral("Show all"));
    showAllButton->setObjectName(QStringLiteral("targetVisibilityShowAll"));
    closeButton = new QPushButton(QStringLiteral("Close"));
    closeButton->setObjectName(QStringLiteral("targetVisibilityClose"));
    for (QPushButton *button : {showAllButton, closeButton}) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
    }
    column->addLayout(actions);
    setFocusProxy(filter);

    connect(filter, &QLineEdit::textChanged, this, [this] { rebuildContent(); });
    connect(showAllButton, &QPushButton::clicked, this, [this] {
        auto showAll = [](QPointer<TargetVisibilityDialog> self,
                          RuntimeShell &shell) -> QCoro::Task<> {
            co_await shell.showAllHiddenTargets();
            if (self)
                self->rebuildContent();
        };
        logUnwaited(showAll(this, this->shell), "SHELL ACTION action=showAllHiddenTargets");
    });
    connect(closeButton, &QPushButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this); navigator && navigator->topRoute() &&
                                                        navigator->topRoute()->content() == this)
            navigator->pop();
    });
    rebuildContent();
}

void TargetVisibilityDialog::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    filter->setFocus();
}

QStringList TargetVisibilityDialog::shownIds() const
{
    QStringList ids;
    if (!rows)
        return ids;
    for (const QWidget *row : rows->findChildren<QWidget *>(QStringLiteral("targetVisibilityRow")))
        ids << row->property("targetId").toString();
    return ids;
}

void TargetVisibilityDialog::rebuildContent()
{
    const std::string wanted = filter->text().toStdString();
    const std::vector<std::string> hidden = shell.hiddenTargetSet();
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("targetVisibilityRows"));
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    int shown = 0;
    for (const Json &entry : shell.targetEntries(definition)) {
        if (!targetEntryMatches(entry, wanted))
            continue;
        const std::string id = lenientText(entry, "id");
        const bool isHidden = std::find(hidden.begin(), hidden.end(), id) != hidden.end();
        layout->addWidget(row(id, lenientTextList(entry, "classes"), isHidden));
        ++shown;
    }
    if (shown == 0) {
        auto *none = new QLabel(QStringLiteral("No matching ids"));
        none->setObjectName(QStringLiteral("targetVisibilityNone"));
        none->setAlignment(Qt::AlignCenter);
        layout->addWidget(none, 1);
    } else {
        layout->addStretch(1);
    }
    // The old rows go with the old list; a row that is being clicked is deleted later.
    if (QWidget *old = scroll->takeWidget())
        old->deleteLater();
    scroll->setWidget(list);
    rows = list;
}

QWidget *TargetVisibilityDialog::row(const std::string &id,
                                      const std::vector<std::string> &classes, bool hidden)
{
    QStringList dotted;
    for (const std::string &name : classes)
        dotted << u'.' + QString::fromStdString(name);
    return new TargetRow(
        QString::fromStdString(id), dotted.join(QStringLiteral("  ")), hidden, [this, id] {
            auto toggle = [](QPointer<TargetVisibilityDialog> self, RuntimeShell &shell,
                             std::string id) -> QCoro::Task<> {
                co_await shell.toggleTargetHidden(std::move(id));
                if (self)
                    self->rebuildContent();
            };
            logUnwaited(toggle(this, shell, id), "SHELL ACTION action=toggleTargetHidden");
        });
}

} // namespace ostrevan
