#pragma once

#include <QFrame>
#include <QSize>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrevan {

// The frame of a dialog route that plugins and actions open: a title, a content area of a given
// size, and a row of buttons at its end.
class DialogFrame : public QFrame
{
    Q_OBJECT

public:
    // `contentSize` is what the content area asks for; the window may give it less.
    DialogFrame(const QString &title, QSize contentSize, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return title; }
    void setTitle(const QString &text);
    // The area the content goes in; it has a vertical layout without margins.
    QWidget *contentArea() const { return content; }
    QVBoxLayout *contentLayout() const;

    enum class ButtonStyle
    {
        Text,
        Raised
    };
    // Appends a button to the row of buttons.
    QPushButton *addButton(const QString &text, const QString &objectName,
                           ButtonStyle style = ButtonStyle::Text);

private:
    QLabel *title;
    QWidget *content;
    QHBoxLayout *buttons;
};

// A dense, outlined text field with its label above it, added to `into`: `width` wide, or taking
// the room that is left when `width` is 0.
QLineEdit *addLabelledField(QBoxLayout *into, const QString &label, const QString &text,
                            const QString &objectName, int width);

} // namespace ostrevan
