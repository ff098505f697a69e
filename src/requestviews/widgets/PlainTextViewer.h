#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

// A read-only, selectable view of plain text in a monospace font that scrolls both ways and
// lays out nothing but the lines in view: a multi-megabyte response body, even one line long,
// shows at once and scrolls without delay. The text is shown from the UTF-8 block it is given,
// never copied nor decoded whole: setting a text only finds its line starts, and a paint decodes
// the part of each line in view.
//
// Characters (code points; each byte of invalid UTF-8 shows as one replacement character) sit
// on a grid of the font's average advance, so a glyph wider than that (some scripts, emoji)
// overlaps its neighbour; tabs show as one space.
class PlainTextViewer : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // The largest text shown, in bytes: line numbers are ints, as the scroll bars' positions
    // are, and offsets fit in 32 bits. A larger text is refused with a notice in its place.
    static constexpr std::size_t maxTextBytes = 0x7fff'ffff;

    explicit PlainTextViewer(QWidget *parent = nullptr);

    // Shows `text`; the scroll position stays where it can, the selection goes when the text
    // changed.
    void setPlainText(const QString &text);
    // The same for UTF-8 text, which the viewer holds and shows as it is. Another block with the
    // same text takes the place of the one shown and keeps the selection.
    void setPlainTextUtf8(std::shared_ptr<const std::string> text);
    // The text shown, decoded whole at every call: for tests and small texts.
    QString plainText() const;
    // The UTF-8 block shown (never null) and its size, read without decoding it.
    const std::shared_ptr<const std::string> &shownText() const { return text; }
    std::size_t textBytes() const { return text->size(); }
    int lineCount() const { return int(lineStarts.size()); }

    QString selectedText() const;
    void selectAll();
    void copy() const;

    // Lines of text the view asks for at most in its size hint.
    void setPreferredLines(int lines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    static constexpr int margin = 6;

    // A line's byte offset and column where a walk along a long line may start instead of at
    // the line's beginning; one about every `checkpointBytes` of a long line.
    struct Checkpoint
    {
        std::uint32_t offset;
        std::uint32_t column;
    };
    static constexpr std::size_t checkpointBytes = 64 * 1024;

    // The line's first byte and the end of its text before its line break (and a carriage
    // return before it).
    qsizetype lineStart(int line) const { return qsizetype(lineStarts[std::size_t(line)]); }
    qsizetype lineEnd(int line) const;
    int lineHeight() const;
    int charWidth() const;
    int lineAt(qsizetype offset) const;
    // The byte offset of the character at `column` of `line` and that column, or the line's end
    // and its length in characters when the line is shorter.
    std::pair<qsizetype, qsizetype> offsetOfColumn(int line, qsizetype column) const;
    qsizetype offsetAt(const QPoint &viewportPos) const;
    void updateScrollBars();

    // Finds the line starts, the longest line and the checkpoints of `text`.
    void indexText();
    void showText(std::shared_ptr<const std::string> shown);

    std::shared_ptr<const std::string> text;
    std::vector<std::uint32_t> lineStarts{0};
    std::vector<Checkpoint> checkpoints;
    qsizetype longestLine = 0;
    // Byte offsets into `text`, always at the start of a character.
    qsizetype anchor = 0;
    qsizetype caret = 0;
    int preferredLines = 12;
};

} // namespace ostrevan
