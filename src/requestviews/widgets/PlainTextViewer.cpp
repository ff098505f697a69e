#include "requestviews/widgets/PlainTextViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringDecoder>

#include <algorithm>
#include <climits>

namespace ostrevan {
namespace {

// Bytes of UTF-8 decoded in one turn: a few milliseconds even in fresh memory.
constexpr std::size_t decodeSliceBytes = 512 * 1024;

} // namespace

PlainTextViewer::PlainTextViewer(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    decodeTimer.setSingleShot(true);
    decodeTimer.setInterval(0);
    connect(&decodeTimer, &QTimer::timeout, this, [this] { decodeSlice(); });
    updateScrollBars();
}

void PlainTextViewer::setPlainText(const QString &text)
{
    stopDecoding();
    if (text == content)
        return;
    content = text;
    showContent();
}

void PlainTextViewer::setPlainTextUtf8(std::shared_ptr<const std::string> text)
{
    if (pending && (pending == text || *pending == *text))
        return;
    const QUtf8StringView utf8(text->data(), qsizetype(text->size()));
    if (!pending && QAnyStringView::equal(QStringView(content), utf8))
        return;
    stopDecoding();
    // UTF-16 needs at most one unit per byte of UTF-8.
    const qsizetype room = utf8.size();
    if (!content.isDetached() || content.capacity() < room)
        content = QString();
    content.reserve(room);
    content.resize(0);
    decoder = QStringDecoder(QStringDecoder::Utf8);
    pending = std::move(text);
    pendingDecoded = 0;
    lineStarts.assign(1, 0);
    longestLine = 0;
    anchor = caret = 0;
    decodeSlice();
}

void PlainTextViewer::decodeSlice()
{
    if (!pending)
        return;
    const std::size_t bytes = std::min(decodeSliceBytes, pending->size() - pendingDecoded);
    const qsizetype from = content.size();
    // Within the capacity reserved for the whole text: no new memory, no copy.
    content.resize(from + qsizetype(bytes));
    QChar *end = decoder.appendToBuffer(content.data() + from,
                                        QByteArrayView(pending->data() + pendingDecoded,
                                                       qsizetype(bytes)));
    content.resize(end - content.constData());
    pendingDecoded += bytes;
    if (pendingDecoded == pending->size())
        pending.reset();
    else
        decodeTimer.start();
    showContentFrom(from);
}

void PlainTextViewer::stopDecoding()
{
    pending.reset();
    decodeTimer.stop();
}

void PlainTextViewer::showContent()
{
    lineStarts.assign(1, 0);
    longestLine = 0;
    anchor = caret = 0;
    showContentFrom(0);
}

void PlainTextViewer::showContentFrom(qsizetype from)
{
    for (;;) {
        const qsizetype lineBreak = content.indexOf(QLatin1Char('\n'), from);
        if (lineBreak < 0)
            break;
        longestLine = std::max(longestLine, lineBreak - lineStarts.back());
        from = lineBreak + 1;
        lineStarts.push_back(from);
    }
    longestLine = std::max(longestLine, content.size() - lineStarts.back());
    updateScrollBars();
    updateGeometry();
    viewport()->update();
}

qsizetype PlainTextViewer::lineLength(int line) const
{
    const qsizetype start = lineStart(line);
    qsizetype end = std::size_t(line) + 1 < lineStarts.size()
                        ? lineStarts[std::size_t(line) + 1] - 1
                        : content.size();
    if (end > start && content.at(end - 1) == QLatin1Char('\r'))
        --end;
    return end - start;
}

int PlainTextViewer::lineHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int PlainTextViewer::charWidth() const
{
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

int PlainTextViewer::lineAt(qsizetype offset) const
{
    const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    return int(std::max<std::ptrdiff_t>(0, (after - lineStarts.begin()) - 1));
}

void PlainTextViewer::updateScrollBars()
{
    const int rowHeight = lineHeight();
    const int visibleLines = std::max(1, (viewport()->height() - 2 * margin) / rowHeight);
    verticalScrollBar()->setRange(0, std::max(0, lineCount() - visibleLines));
    verticalScrollBar()->setPageStep(visibleLines);
    verticalScrollBar()->setSingleStep(1);
    const qint64 textWidth = qint64(longestLine) * charWidth() + 2 * margin;
    const qint64 overflow = std::max<qint64>(0, textWidth - viewport()->width());
    horizontalScrollBar()->setRange(0, int(std::min<qint64>(overflow, INT_MAX / 2)));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    horizontalScrollBar()->setSingleStep(charWidth() * 4);
}

void PlainTextViewer::setPreferredLines(int lines)
{
    preferredLines = std::max(1, lines);
    updateGeometry();
}

QSize PlainTextViewer::sizeHint() const
{
    const int lines = std::min(lineCount(), preferredLines);
    const int scrollBar = longestLine > 40 ? horizontalScrollBar()->sizeHint().height() : 0;
    const int height = lines * lineHeight() + 2 * margin + 2 * frameWidth() + scrollBar;
    const int width =
        int(std::min<qint64>(qint64(std::min<qsizetype>(longestLine, 60)) * charWidth(), 480)) +
        2 * margin + 2 * frameWidth();
    return QSize(width, height);
}

QSize PlainTextViewer::minimumSizeHint() const
{
    return QSize(2 * margin + charWidth() * 4, lineHeight() + 2 * margin + 2 * frameWidth());
}

void PlainTextViewer::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void PlainTextViewer::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateScrollBars();
        updateGeometry();
    }
}

void PlainTextViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int rowHeight = lineHeight();
    const int columnWidth = charWidth();
    const int scrollX = horizontalScrollBar()->value();
    const int firstLine = verticalScrollBar()->value();
    const int width = viewport()->width();
    const qsizetype firstColumn = std::max(0, scrollX - margin) / columnWidth;
    const qsizetype columns = width / columnWidth + 2;
    const qsizetype selectionStart = std::min(anchor, caret);
    const qsizetype selectionEnd = std::max(anchor, caret);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlighted = palette().color(QPalette::HighlightedText);
    const QColor textColour = palette().color(QPalette::Text);

    for (int row = 0;; ++row) {
        const int line = firstLine + row;
        const int top = margin + row * rowHeight;
        if (line >= lineCount() || top > viewport()->height())
            break;
        const qsizetype start = lineStart(line);
        const qsizetype length = lineLength(line);
        const qsizetype shownFrom = std::min(firstColumn, length);
        const qsizetype shownTo = std::min(firstColumn + columns, length);
        const auto xOf = [&](qsizetype column) {
            return int(margin + column * columnWidth - scrollX);
        };

        // The selected part of the line; a selected line break shows as one more cell.
        bool selected = false;
        qsizetype fromColumn = 0;
        qsizetype toColumn = 0;
        if (selectionEnd > selectionStart) {
            const qsizetype lineEnd = start + length + 1;
            fromColumn = std::max(selectionStart, start) - start;
            toColumn = std::min(selectionEnd, lineEnd) - start;
            selected = toColumn > fromColumn;
            if (selected) {
                const qsizetype clippedFrom = std::max(fromColumn, firstColumn);
                const qsizetype clippedTo = std::min(toColumn, firstColumn + columns);
                if (clippedTo > clippedFrom)
                    painter.fillRect(QRect(xOf(clippedFrom), top,
                                           int((clippedTo - clippedFrom) * columnWidth), rowHeight),
                                     highlight);
            }
        }

        if (shownTo <= shownFrom)
            continue;
        const int baseline = top + metrics.ascent();
        // The shown part in up to three runs (before, inside and after the selection), each
        // from the cell of its first character, so the selection and the text stay aligned.
        const auto drawRun = [&](qsizetype from, qsizetype to, const QColor &colour) {
            from = std::max(from, shownFrom);
            to = std::min(to, shownTo);
            if (to <= from)
                return;
            QString run = content.mid(start + from, to - from);
            run.replace(QLatin1Char('\t'), QLatin1Char(' '));
            painter.setPen(colour);
            painter.drawText(xOf(from), baseline, run);
        };
        if (selected) {
            drawRun(shownFrom, fromColumn, textColour);
            drawRun(fromColumn, toColumn, highlighted);
            drawRun(toColumn, shownTo, textColour);
        } else {
            drawRun(shownFrom, shownTo, textColour);
        }
    }
}

qsizetype PlainTextViewer::offsetAt(const QPoint &pos) const
{
    const int line = std::clamp(verticalScrollBar()->value() + (pos.y() - margin) / lineHeight(),
                                0, lineCount() - 1);
    const double x = pos.x() - margin + horizontalScrollBar()->value();
    const qsizetype column =
        std::clamp<qsizetype>(qsizetype(x / charWidth() + 0.5), 0, lineLength(line));
    return lineStart(line) + column;
}

void PlainTextViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    caret = offsetAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor = caret;
    viewport()->update();
}

void PlainTextViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = event->position().toPoint();
    // Dragging past an edge scrolls that way.
    if (pos.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (pos.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    if (pos.x() < 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - charWidth());
    else if (pos.x() > viewport()->width())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + charWidth());
    caret = offsetAt(pos);
    viewport()->update();
}

void PlainTextViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The word (letters, digits, "_") under the pointer.
    const qsizetype at = offsetAt(event->position().toPoint());
    const int line = lineAt(at);
    const qsizetype start = lineStart(line);
    const qsizetype lineEnd = start + lineLength(line);
    const auto isWord = [this](qsizetype i) {
        const QChar ch = content.at(i);
        return ch.isLetterOrNumber() || ch == QLatin1Char('_');
    };
    qsizetype from = at;
    qsizetype to = at;
    while (from > start && isWord(from - 1))
        --from;
    while (to < lineEnd && isWord(to))
        ++to;
    anchor = from;
    caret = to;
    viewport()->update();
}

void PlainTextViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

QString PlainTextViewer::selectedText() const
{
    const qsizetype from = std::min(anchor, caret);
    return content.mid(from, std::max(anchor, caret) - from);
}

void PlainTextViewer::selectAll()
{
    anchor = 0;
    caret = content.size();
    viewport()->update();
}

void PlainTextViewer::copy() const
{
    if (caret != anchor)
        QApplication::clipboard()->setText(selectedText());
}

} // namespace ostrevan
