#include "requestviews/widgets/PlainTextViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <string_view>

namespace ostrevan {
namespace {

using Byte = unsigned char;

// The length of the well-formed UTF-8 sequence at `at` (one to four bytes, none past `end`), or
// 1 for a byte that starts none: such a byte is a character of its own that shows as a
// replacement character, as QString::fromUtf8 decodes it. A line break is never part of a
// sequence, so walking a line from its start always finds the same characters.
std::size_t sequenceLength(const Byte *at, const Byte *end)
{
    const unsigned lead = at[0];
    if (lead < 0xc2)
        return 1;
    const std::ptrdiff_t left = end - at;
    const auto follows = [at](int i) { return (at[i] & 0xc0) == 0x80; };
    if (lead < 0xe0)
        return left >= 2 && follows(1) ? 2 : 1;
    // Neither overlong forms nor surrogates nor code points above U+10FFFF are characters.
    if (lead < 0xf0) {
        if (left < 3 || !follows(2))
            return 1;
        const unsigned second = at[1];
        return second >= (lead == 0xe0 ? 0xa0u : 0x80u) && second <= (lead == 0xed ? 0x9fu : 0xbfu)
                   ? 3
                   : 1;
    }
    if (lead < 0xf5) {
        if (left < 4 || !follows(2) || !follows(3))
            return 1;
        const unsigned second = at[1];
        return second >= (lead == 0xf0 ? 0x90u : 0x80u) && second <= (lead == 0xf4 ? 0x8fu : 0xbfu)
                   ? 4
                   : 1;
    }
    return 1;
}

// The code point of the character at `at`, U+FFFD for a byte that starts no sequence.
char32_t codePointAt(const Byte *at, const Byte *end)
{
    switch (sequenceLength(at, end)) {
    case 1:
        return at[0] < 0x80 ? char32_t(at[0]) : char32_t(0xfffd);
    case 2:
        return char32_t((at[0] & 0x1f) << 6 | (at[1] & 0x3f));
    case 3:
        return char32_t((at[0] & 0x0f) << 12 | (at[1] & 0x3f) << 6 | (at[2] & 0x3f));
    default:
        return char32_t((at[0] & 0x07) << 18 | (at[1] & 0x3f) << 12 | (at[2] & 0x3f) << 6 |
                        (at[3] & 0x3f));
    }
}

// The start of the character that ends at `at` (a character's start), none before `begin`.
const Byte *previousCharacter(const Byte *begin, const Byte *at)
{
    // A byte that cannot continue a sequence is a character of its own; otherwise the nearest
    // lead byte whose sequence ends at `at` starts the character, and without one the byte
    // before `at` stands alone.
    if ((at[-1] & 0xc0) != 0x80)
        return at - 1;
    for (std::ptrdiff_t back = 2; back <= 4 && at - begin >= back; ++back) {
        if (sequenceLength(at - back, at) == std::size_t(back))
            return at - back;
    }
    return at - 1;
}

struct Walk
{
    const Byte *at;
    std::size_t characters;
};

// Walks the characters from `from` on until `most` of them are walked or it is at or past
// `until` (a walk that stops in a character ends after it), never past `end`.
Walk walk(const Byte *from, const Byte *end, std::size_t most, const Byte *until)
{
    std::size_t walked = 0;
    until = std::min(until, end);
    while (from < until && walked < most) {
        // ASCII, most of any response, up to eight bytes at a time.
        if (until - from >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, from, sizeof eight);
            const std::uint64_t high = eight & 0x8080'8080'8080'8080ull;
            std::size_t ascii = 8;
            if constexpr (std::endian::native == std::endian::little)
                ascii = high ? std::size_t(std::countr_zero(high)) / 8 : 8;
            else
                ascii = high ? 0 : 8;
            ascii = std::min(ascii, most - walked);
            if (ascii > 0) {
                from += ascii;
                walked += ascii;
                continue;
            }
        }
        from += sequenceLength(from, end);
        ++walked;
    }
    return {from, walked};
}

// Calls `found` with each line break in [begin, end), eight bytes at a time: a text of nothing
// but line breaks has millions of them, too many for a call of memchr each.
template <typename Found> void forEachLineBreak(const char *begin, const char *end, Found found)
{
    const char *at = begin;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101'0101'0101'0101ull;
        constexpr std::uint64_t high = ones * 0x80;
        for (; end - at >= 8; at += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, at, sizeof eight);
            eight ^= ones * '\n';
            // The high bit of each byte that is zero now, a line break before; no byte carries
            // into the next.
            std::uint64_t breaks = ~(((eight & ~high) + ~high) | eight) & high;
            for (; breaks; breaks &= breaks - 1)
                found(at + std::countr_zero(breaks) / 8);
        }
    }
    for (; at < end; ++at) {
        if (*at == '\n')
            found(at);
    }
}

// QString::fromUtf8 drops a byte order mark at the start of what it decodes; a part of the text
// starting with one shows it as the character it is, so that it keeps its cell on the grid.
QString decode(std::string_view utf8)
{
    static constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (!utf8.starts_with(byteOrderMark))
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QString decoded;
    while (utf8.starts_with(byteOrderMark)) {
        decoded += QChar(0xfeff);
        utf8.remove_prefix(byteOrderMark.size());
    }
    return decoded + QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

PlainTextViewer::PlainTextViewer(QWidget *parent)
    : QAbstractScrollArea(parent), text(std::make_shared<const std::string>())
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    updateScrollBars();
}

void PlainTextViewer::setPlainText(const QString &shown)
{
    const QByteArray utf8 = shown.toUtf8();
    if (std::string_view(utf8.constData(), std::size_t(utf8.size())) == *text)
        return;
    showText(std::make_shared<const std::string>(utf8.constData(), std::size_t(utf8.size())));
}

void PlainTextViewer::setPlainTextUtf8(std::shared_ptr<const std::string> shown)
{
    if (!shown)
        shown = std::make_shared<const std::string>();
    if (shown == text)
        return;
    // The same text in another block: the index holds, and the old block is let go.
    if (*shown == *text) {
        text = std::move(shown);
        return;
    }
    showText(std::move(shown));
}

void PlainTextViewer::showText(std::shared_ptr<const std::string> shown)
{
    if (shown->size() > maxTextBytes)
        shown = std::make_shared<const std::string>(
            "The text is too large to show: " + std::to_string(shown->size()) + " bytes.");
    text = std::move(shown);
    anchor = caret = 0;
    indexText();
    updateScrollBars();
    updateGeometry();
    viewport()->update();
}

void PlainTextViewer::indexText()
{
    const char *begin = text->data();
    const char *end = begin + text->size();
    // Counted first, the line starts take no more memory than they need; the vector is a new
    // one, so the capacity a longer text before took goes with it.
    std::size_t lineBreaks = 0;
    forEachLineBreak(begin, end, [&](const char *) { ++lineBreaks; });
    std::vector<std::uint32_t> starts;
    starts.reserve(lineBreaks + 1);

    // The longest line in characters: a line with no more bytes than the longest found so far
    // has characters cannot be longer, so only the others are walked. A long line is walked in
    // stretches, each ending at a checkpoint.
    const auto *bytes = reinterpret_cast<const Byte *>(begin);
    std::vector<Checkpoint> marks;
    longestLine = 0;
    const auto measureLine = [&](const char *lineBegin, const char *lineEnd) {
        if (lineEnd > lineBegin && lineEnd[-1] == '\r')
            --lineEnd;
        const std::ptrdiff_t length = lineEnd - lineBegin;
        if (length <= longestLine && length <= std::ptrdiff_t(checkpointBytes))
            return;
        const Byte *at = bytes + (lineBegin - begin);
        const Byte *stop = bytes + (lineEnd - begin);
        std::size_t column = 0;
        for (;;) {
            const Walk part =
                walk(at, stop, SIZE_MAX, at + std::min<std::ptrdiff_t>(checkpointBytes, stop - at));
            at = part.at;
            column += part.characters;
            if (at >= stop)
                break;
            marks.push_back({std::uint32_t(at - bytes), std::uint32_t(column)});
        }
        longestLine = std::max(longestLine, qsizetype(column));
    };
    starts.push_back(0);
    const char *lineBegin = begin;
    forEachLineBreak(begin, end, [&](const char *at) {
        measureLine(lineBegin, at);
        lineBegin = at + 1;
        starts.push_back(std::uint32_t(lineBegin - begin));
    });
    measureLine(lineBegin, end);
    lineStarts = std::move(starts);
    marks.shrink_to_fit();
    checkpoints = std::move(marks);
}

qsizetype PlainTextViewer::lineEnd(int line) const
{
    qsizetype end = std::size_t(line) + 1 < lineStarts.size()
                        ? qsizetype(lineStarts[std::size_t(line) + 1]) - 1
                        : qsizetype(text->size());
    if (end > lineStart(line) && (*text)[std::size_t(end - 1)] == '\r')
        --end;
    return end;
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
    const auto after =
        std::upper_bound(lineStarts.begin(), lineStarts.end(), offset,
                         [](qsizetype at, std::uint32_t start) { return at < qsizetype(start); });
    return int(std::max<std::ptrdiff_t>(0, (after - lineStarts.begin()) - 1));
}

std::pair<qsizetype, qsizetype> PlainTextViewer::offsetOfColumn(int line, qsizetype column) const
{
    const qsizetype start = lineStart(line);
    const qsizetype end = lineEnd(line);
    column = std::max<qsizetype>(0, column);
    // The line's last checkpoint at or before the column, if any.
    const auto byOffset = [](const Checkpoint &mark, qsizetype offset) {
        return qsizetype(mark.offset) < offset;
    };
    const auto first = std::lower_bound(checkpoints.begin(), checkpoints.end(), start, byOffset);
    const auto last = std::lower_bound(first, checkpoints.end(), end, byOffset);
    const auto after =
        std::upper_bound(first, last, column, [](qsizetype wanted, const Checkpoint &mark) {
            return wanted < qsizetype(mark.column);
        });
    qsizetype from = start;
    qsizetype fromColumn = 0;
    if (after != first) {
        from = qsizetype(std::prev(after)->offset);
        fromColumn = qsizetype(std::prev(after)->column);
    }
    const auto *bytes = reinterpret_cast<const Byte *>(text->data());
    const Walk walked =
        walk(bytes + from, bytes + end, std::size_t(column - fromColumn), bytes + end);
    return {walked.at - bytes, fromColumn + qsizetype(walked.characters)};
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
    const auto *bytes = reinterpret_cast<const Byte *>(text->data());

    for (int row = 0;; ++row) {
        const int line = firstLine + row;
        const int top = margin + row * rowHeight;
        if (line >= lineCount() || top > viewport()->height())
            break;
        const qsizetype start = lineStart(line);
        const qsizetype end = lineEnd(line);
        // The part of the line in view, from the characters' bytes and columns.
        const auto [shownFrom, shownFromColumn] = offsetOfColumn(line, firstColumn);
        const Walk inView = walk(bytes + shownFrom, bytes + end, std::size_t(columns), bytes + end);
        const qsizetype shownTo = inView.at - bytes;
        const qsizetype shownToColumn = shownFromColumn + qsizetype(inView.characters);
        // The column of a character of the line, clipped to the part in view.
        const auto columnOf = [&](qsizetype offset) {
            if (offset <= shownFrom)
                return shownFromColumn;
            if (offset >= shownTo)
                return shownToColumn;
            return shownFromColumn +
                   qsizetype(
                       walk(bytes + shownFrom, bytes + end, SIZE_MAX, bytes + offset).characters);
        };
        const auto xOf = [&](qsizetype column) {
            return int(margin + column * columnWidth - scrollX);
        };

        // The selected part of the line; a selected line break shows as one more cell.
        const qsizetype selectedFrom = std::clamp(selectionStart, start, end);
        const qsizetype selectedTo = std::clamp(selectionEnd, start, end);
        const bool lineBreakSelected = selectionStart <= end && selectionEnd > end;
        const bool selected = selectedTo > selectedFrom || lineBreakSelected;
        if (selected) {
            const qsizetype fromColumn = columnOf(selectedFrom);
            const qsizetype toColumn = columnOf(selectedTo) + (lineBreakSelected ? 1 : 0);
            const qsizetype clippedFrom = std::max(fromColumn, firstColumn);
            const qsizetype clippedTo = std::min(toColumn, firstColumn + columns);
            if (clippedTo > clippedFrom)
                painter.fillRect(QRect(xOf(clippedFrom), top,
                                       int((clippedTo - clippedFrom) * columnWidth), rowHeight),
                                 highlight);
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
            QString run = decode(std::string_view(text->data() + from, std::size_t(to - from)));
            run.replace(QLatin1Char('\t'), QLatin1Char(' '));
            painter.setPen(colour);
            painter.drawText(xOf(columnOf(from)), baseline, run);
        };
        if (selected) {
            drawRun(shownFrom, selectedFrom, textColour);
            drawRun(selectedFrom, selectedTo, highlighted);
            drawRun(selectedTo, shownTo, textColour);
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
        std::clamp<qsizetype>(qsizetype(x / charWidth() + 0.5), 0, qsizetype(text->size()));
    return offsetOfColumn(line, column).first;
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
    const auto *bytes = reinterpret_cast<const Byte *>(text->data());
    const Byte *start = bytes + lineStart(line);
    const Byte *end = bytes + lineEnd(line);
    const auto isWord = [&](const Byte *character) {
        const char32_t code = codePointAt(character, end);
        return code == U'_' || QChar::isLetterOrNumber(code);
    };
    const Byte *from = bytes + at;
    const Byte *to = from;
    while (from > start) {
        const Byte *before = previousCharacter(start, from);
        if (!isWord(before))
            break;
        from = before;
    }
    while (to < end && isWord(to))
        to += sequenceLength(to, end);
    anchor = from - bytes;
    caret = to - bytes;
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

QString PlainTextViewer::plainText() const
{
    return decode(*text);
}

QString PlainTextViewer::selectedText() const
{
    const qsizetype from = std::min(anchor, caret);
    return decode(std::string_view(*text).substr(std::size_t(from),
                                                 std::size_t(std::max(anchor, caret) - from)));
}

void PlainTextViewer::selectAll()
{
    anchor = 0;
    caret = qsizetype(text->size());
    viewport()->update();
}

void PlainTextViewer::copy() const
{
    if (caret != anchor)
        QApplication::clipboard()->setText(selectedText());
}

} // namespace ostrevan
