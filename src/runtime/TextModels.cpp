#include "runtime/TextModels.h"

#include <algorithm>

namespace ostrevan {

void TextModel::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    cursor_ = selectionStart_ = selectionEnd_ = int(text_.size());
    selectionValid_ = true;
    Q_EMIT changed(Source::Program, nullptr);
}

void TextModel::followText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    cursor_ = selectionStart_ = selectionEnd_ = int(text_.size());
    selectionValid_ = false;
    Q_EMIT changed(Source::Program, nullptr);
}

void TextModel::userEdited(const QString &text, int cursor, int selectionStart, int selectionEnd,
                           const QObject *view)
{
    const int length = int(text.size());
    text_ = text;
    cursor_ = std::clamp(cursor, 0, length);
    selectionStart_ = std::clamp(std::min(selectionStart, selectionEnd), 0, length);
    selectionEnd_ = std::clamp(std::max(selectionStart, selectionEnd), 0, length);
    selectionValid_ = true;
    Q_EMIT changed(Source::User, view);
}

void TextModel::setSelection(int start, int end, const QObject *view)
{
    const int length = int(text_.size());
    selectionStart_ = std::clamp(std::min(start, end), 0, length);
    selectionEnd_ = std::clamp(std::max(start, end), 0, length);
    cursor_ = std::clamp(end, 0, length);
    selectionValid_ = true;
    Q_EMIT changed(Source::User, view);
}

void TextModel::setFocused(bool focused)
{
    if (focused == focused_)
        return;
    focused_ = focused;
    Q_EMIT changed(Source::User, nullptr);
}

TextModel &TextModels::modelFor(const std::string &inputId)
{
    auto &model = models[inputId];
    if (!model) {
        model = std::make_unique<TextModel>();
        order.push_back(inputId);
    }
    return *model;
}

void TextModels::remove(const std::string &inputId)
{
    if (models.erase(inputId) == 0)
        return;
    order.erase(std::find(order.begin(), order.end(), inputId));
}

TextModel *TextModels::find(const std::string &inputId) const
{
    const auto found = models.find(inputId);
    return found == models.end() ? nullptr : found->second.get();
}

} // namespace ostrevan
