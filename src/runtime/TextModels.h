#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrevan {

// The text of one bound input, owned by the renderer state rather than by a widget: it outlives
// every re-render, so text, cursor, selection and focus survive a widget being replaced. Views
// (the input widgets) show it and follow `changed`.
//
// Two kinds of change: a program set (a bind write, a command's setValue) and a user edit that a
// view reports. A view applies a program set with its own signals blocked, so its user-edit
// handler never runs for it; a user edit is passed on with the view that made it, which does not
// apply it again.
class TextModel : public QObject
{
    Q_OBJECT

public:
    enum class Source
    {
        Program,
        User
    };

    const QString &text() const { return text_; }
    int cursor() const { return cursor_; }
    int selectionStart() const { return selectionStart_; }
    int selectionEnd() const { return selectionEnd_; }
    // False until a view or a program placed the cursor; a view then keeps its own.
    bool selectionValid() const { return selectionValid_; }
    bool focused() const { return focused_; }

    // Replaces the text; the cursor collapses at its end. Nothing happens when the text is the
    // same.
    void setText(const QString &text);
    // Replaces the text as a view of data that may change again: no cursor is placed, so the
    // selection stays invalid until a view or a program places one (a table cell follows its
    // data until the user puts a caret in it).
    void followText(const QString &text);
    // Forgets the cursor the user placed, so the text follows its data again at the next
    // build (the data it showed belonged to a request that is no longer active).
    void releaseCursor() { selectionValid_ = false; }
    // A view's user edit: text, cursor and selection as the view has them.
    void userEdited(const QString &text, int cursor, int selectionStart, int selectionEnd,
                    const QObject *view);
    // A view moved the cursor or the selection (no text change).
    void setSelection(int start, int end, const QObject *view);
    void setFocused(bool focused);
    // Asks the view that shows this text to take the keyboard focus.
    void requestFocus() { Q_EMIT focusRequested(); }

Q_SIGNALS:
    void focusRequested();
    // After every change; `view` is the view that made a user change (null for program sets).
    void changed(ostrevan::TextModel::Source source, const QObject *view);

private:
    QString text_;
    int cursor_ = 0;
    int selectionStart_ = 0;
    int selectionEnd_ = 0;
    bool selectionValid_ = false;
    bool focused_ = false;
};

// One renderer's text models, by input id, in the order in which the inputs first asked for
// them (the command queue writes them back and reads them in that order). Released with the
// renderer.
class TextModels
{
public:
    // The input's model, made (empty) on first use.
    TextModel &modelFor(const std::string &inputId);
    TextModel *find(const std::string &inputId) const;
    std::size_t size() const { return models.size(); }
    // Input ids in the order their models were made.
    const std::vector<std::string> &inputIds() const { return order; }
    // Releases one input's model; its views are rebuilt from a fresh one at the next build.
    void remove(const std::string &inputId);
    // Releases every model (the renderer is disposed).
    void clear()
    {
        models.clear();
        order.clear();
    }

private:
    std::map<std::string, std::unique_ptr<TextModel>> models;
    std::vector<std::string> order;
};

} // namespace ostrevan
