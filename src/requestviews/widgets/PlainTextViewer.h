#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringDecoder>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace ostrevan {

// A read-only, selectable view of plain text in a monospace font that scrolls both ways and
// lays out nothing but the lines in view: a multi-megabyte response body, even one line long,
// shows at once and scrolls without delay. Setting a text only finds its line starts; a large
// UTF-8 text is decoded a slice per turn of the event loop, its beginning shown at once.
//
// Characters sit on a grid of the font's average advance, so a glyph wider than that (some
// scripts, emoji) overlaps its neighbour; tabs show as one space.
class PlainTextViewer : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit PlainTextViewer(QWidget *parent = nullptr);

    // Shows `text`; the scroll position stays where it can, the selection goes when the text
    // changed.
    void setPlainText(const QString &text);
    // The same for UTF-8 text, decoded into the memory of the text shown before when it is
    // large enough: a multi-megabyte text is not copied on its way in. Decoding the first
    // megabytes of fresh memory would hold the window up for long, so a large text is decoded
    // in slices; the viewer holds `text` until it is done.
    void setPlainTextUtf8(std::shared_ptr<const std::string> text);
    // The text decoded so far.
    const QString &plainText() const { return content; }
    // A text given as UTF-8 is not decoded in full yet.
    bool decoding() const { return pending != nullptr; }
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

    // The line's first character and its length without its line break (and a carriage
    // return before it).
    qsizetype lineStart(int line) const { return lineStarts[std::size_t(line)]; }
    qsizetype lineLength(int line) const;
    int lineHeight() const;
    int charWidth() const;
    int lineAt(qsizetype offset) const;
    qsizetype offsetAt(const QPoint &viewportPos) const;
    void updateScrollBars();

    // Decodes the next slice of `pending` and shows it.
    void decodeSlice();
    void stopDecoding();

    QString content;
    // The UTF-8 text being decoded, how much of it is, and the decoder's state.
    std::shared_ptr<const std::string> pending;
    std::size_t pendingDecoded = 0;
    QStringDecoder decoder;
    QTimer decodeTimer;
    std::vector<qsizetype> lineStarts{0};
    qsizetype longestLine = 0;
    qsizetype anchor = 0;
    qsizetype caret = 0;
    int preferredLines = 12;

    // Finds the line starts of `content` and shows it from the top.
    void showContent();
    // Finds the line starts in `content` from `from` on (the lines before are known) and
    // shows what there is.
    void showContentFrom(qsizetype from);
};

} // namespace ostrevan
