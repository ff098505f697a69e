#pragma once

#include "workspace/AppState.h"

#include <functional>

namespace ostrevan::testing {

// Counts the change notifications of one AppState and can look at the state each time.
class RecordingChangeListener : public QObject
{
public:
    explicit RecordingChangeListener(AppState &state,
                                     std::function<void(const AppState &)> onChange = {})
        : state(state), onChange(std::move(onChange))
    {
        connect(&state, &AppState::changed, this, [this] {
            ++count;
            if (this->onChange)
                this->onChange(this->state);
        });
    }

    int count = 0;

private:
    AppState &state;
    std::function<void(const AppState &)> onChange;
};

} // namespace ostrevan::testing
