#include "support/HttpOutcome.h"

#include <QCoroTask>

namespace ostrevan::testing {
namespace {

// waitFor never returns when the awaited task throws, so the failure is caught in here.
QCoro::Task<HttpOutcome> capture(ApiRequest request, HttpLimits limits)
{
    HttpOutcome outcome;
    try {
        outcome.response = co_await performHttpRequest(std::move(request), limits);
    } catch (const std::exception &error) {
        outcome.error = error.what();
    }
    co_return outcome;
}

} // namespace

HttpOutcome HttpOutcome::of(ApiRequest request, HttpLimits limits)
{
    return QCoro::waitFor(capture(std::move(request), limits));
}

} // namespace ostrevan::testing
