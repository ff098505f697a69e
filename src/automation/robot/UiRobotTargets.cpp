#include "automation/robot/UiRobotTargets.h"

#include "automation/QaGridSettings.h"
#include "automation/RecordedSteps.h"
#include "common/Clock.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"
#include "runtime/UiTargetLookup.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/UiTargetRegistry.h"
#include "workspace/ApiRequest.h"
#include "workspace/AppState.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <set>

namespace ostrevan {
namespace {

constexpr int kWaitPollMs = 25;
constexpr std::int64_t kDefaultWaitMs = 5000;

bool hasMember(const Json &step, std::string_view key)
{
    return findMember(step, key) != nullptr;
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

} // namespace

UiRobotTargets::UiRobotTargets(RuntimeRendererState &state, Hooks hooks, RobotSleeper sleep)
    : state(state), hooks(std::move(hooks)), sleep(std::move(sleep))
{}

std::optional<std::string> UiRobotTargets::coreInputBind(const std::string &id)
{
    if (id == "urlInput")
        return "activeRequest.url";
    if (id == "bodyEditor")
        return "activeRequest.body";
    if (id == "requestNameInput")
        return "activeRequest.name";
    if (id == "methodDropdown")
        return "activeRequest.method";
    return std::nullopt;
}

std::optional<std::string>
UiRobotTargets::resolveUiRobotTargetId(const Json &step, const std::optional<std::string> &id)
{
    const std::string trimmed = trimmedText(id.value_or(std::string()));
    const auto &rects = sharedTargetRects();
    if (!trimmed.empty() &&
        (rects.count(trimmed) || state.targetLookup().uiTargetRecordFor(trimmed)))
        return trimmed;

    const std::string prefix = trimmedText(textOr(step, "targetIdPrefix", {}));
    const std::string contains = trimmedText(textOr(step, "targetIdContains", {}));
    const std::string pattern = trimmedText(textOr(step, "targetIdPattern", {}));
    if (prefix.empty() && contains.empty() && pattern.empty())
        return id;

    std::optional<QRegularExpression> expression;
    if (!pattern.empty()) {
        expression.emplace(QString::fromStdString(pattern));
        if (!expression->isValid())
            throw Failure(expression->errorString().toStdString());
    }

    std::vector<std::string> candidates;
    std::set<std::string> seen;
    auto add = [&](const std::string &candidate) {
        if (!trimmedText(candidate).empty() && seen.insert(candidate).second)
            candidates.push_back(candidate);
    };
    const Json &records = RuntimeRendererState::uiTargetRegistry().records();
    if (records.is_object())
        for (const auto &[key, record] : records.items())
            add(key);
    for (const auto &[key, rect] : rects)
        add(key);
    if (const Json *mirror = findMember(state.appState.pluginData, "uiTargetRegistry");
        mirror && mirror->is_object())
        for (const auto &[key, record] : mirror->items())
            add(key);

    const Json *valueEquals = findMember(step, "targetValueEquals");
    const Json *valueContains = findMember(step, "targetValueContains");
    std::vector<std::string> kept;
    for (const std::string &candidate : candidates) {
        if (!prefix.empty() && candidate.rfind(prefix, 0) != 0)
            continue;
        if (!contains.empty() && candidate.find(contains) == std::string::npos)
            continue;
        if (expression && !expression->match(QString::fromStdString(candidate)).hasMatch())
            continue;
        if (!state.targetLookup().currentAppDefinitionContainsTarget(candidate))
            continue;
        if (!hooks.visiblyClickable || !hooks.visiblyClickable(candidate))
            continue;
        if (valueEquals && uiRobotReadableTargetValue(candidate) != valueTextOrEmpty(*valueEquals))
            continue;
        if (valueContains && !valueContains->is_null() &&
            uiRobotReadableTargetValue(candidate).find(valueTextOrEmpty(*valueContains)) ==
                std::string::npos)
            continue;
        kept.push_back(candidate);
    }
    if (kept.empty())
        return id;
    std::stable_sort(kept.begin(), kept.end(), [&](const std::string &a, const std::string &b) {
        const bool measuredA = rects.count(a) > 0;
        const bool measuredB = rects.count(b) > 0;
        if (measuredA != measuredB)
            return measuredA;
        return a < b;
    });
    return kept.front();
}

QCoro::Task<std::string> UiRobotTargets::waitForUiRobotTarget(Json step,
                                                              std::optional<std::string> id)
{
    std::int64_t timeoutMs = kDefaultWaitMs;
    if (const Json *timeout = findMember(step, "timeoutMs"); timeout && timeout->is_number())
        timeoutMs = static_cast<std::int64_t>(std::trunc(timeout->get<double>()));
    const std::int64_t started = epochMillis();
    while (epochMillis() - started <= timeoutMs) {
        const std::optional<std::string> resolved = resolveUiRobotTargetId(step, id);
        if (resolved && !trimmedText(*resolved).empty() &&
            ((hooks.visiblyClickable && hooks.visiblyClickable(*resolved)) ||
             state.targetLookup().uiTargetRecordFor(*resolved)))
            co_return *resolved;
        co_await sleep(kWaitPollMs);
    }
    std::string name = id.value_or(std::string());
    if (name.empty())
        name = textOr(step, "targetIdPrefix", {});
    if (name.empty())
        name = textOr(step, "targetIdPattern", {});
    throw Failure("Timed out waiting for UI target: " + name);
}

bool UiRobotTargets::isSecretTarget(const std::string &id)
{
    const Json record = state.targetLookup().uiTargetRecordWithCurrentFallback(id);
    return recordedSteps::isSecretInput(id, record.is_object() ? &record : nullptr);
}

std::string UiRobotTargets::targetBind(const std::string &id)
{
    const Json record = state.targetLookup().uiTargetRecordWithCurrentFallback(id);
    if (record.is_object()) {
        const std::string bind = trimmedText(textOr(record, "bind", {}));
        if (!bind.empty())
            return bind;
    }
    const auto &binds = sharedControllerBinds();
    const auto found = binds.find(id);
    return found == binds.end() ? std::string() : trimmedText(found->second);
}

std::string UiRobotTargets::uiRobotReadableTargetValue(const std::string &rawId)
{
    const std::string id = trimmedText(rawId);
    AppState &app = state.appState;
    if (id == "response.statusCode")
        return app.response.statusCode ? std::to_string(*app.response.statusCode) : std::string();
    if (id == "response.body")
        return app.response.body;
    if (id == "response.headers")
        return dumpJson(headersToJson(app.response.headers));
    if (id == "activeRequest.url" || id == "activeRequest.method" || id == "activeRequest.body") {
        if (!app.activeRequest)
            return {};
        if (id == "activeRequest.url")
            return app.activeRequest->url;
        if (id == "activeRequest.method")
            return app.activeRequest->method;
        return app.activeRequest->body;
    }
    if (id == "activeRequest.headers")
        return app.activeRequest ? dumpJson(headersToJson(app.activeRequest->headers)) : "{}";
    if (id.rfind("pluginData.", 0) == 0) {
        const Json *current = &app.pluginData;
        std::string_view rest = std::string_view(id).substr(std::string_view("pluginData.").size());
        while (true) {
            const std::size_t dot = rest.find('.');
            const std::string segment(rest.substr(0, dot));
            if (!current->is_object())
                return {};
            current = findMember(*current, segment);
            if (!current)
                return {};
            if (dot == std::string_view::npos)
                break;
            rest = rest.substr(dot + 1);
        }
        return current->is_string() ? current->get<std::string>() : dumpJson(*current);
    }
    // A secret input is never read: no failure text, clipboard or capture may carry it.
    if (isSecretTarget(id))
        return {};
    if (TextModel *model = state.textModels().find(id))
        return model->text().toStdString();
    const std::string bind = targetBind(id);
    if (!bind.empty())
        return state.readBind(bind);
    const Json record = state.targetLookup().uiTargetRecordWithCurrentFallback(id);
    if (!record.is_object())
        return {};
    for (const char *key : {"value", "text", "label"}) {
        const Json *member = findMember(record, key);
        if (member && !member->is_null())
            return valueTextOrEmpty(*member);
    }
    return {};
}

QCoro::Task<> UiRobotTargets::uiRobotWriteTargetValue(std::string rawId, std::string value)
{
    const std::string id = trimmedText(rawId);
    if (TextModel *model = state.textModels().find(id))
        model->setText(QString::fromStdString(value));
    const std::string bind = targetBind(id);
    if (!bind.empty()) {
        state.writeBind(bind, value);
    } else if (const auto core = coreInputBind(id)) {
        state.writeBind(*core, value);
    } else {
        Json action = Json::object();
        action["__action"] = "ui.setValue";
        action["targetId"] = id;
        action["value"] = value;
        co_await hooks.runAction(std::move(action));
    }
    const Json record = state.targetLookup().uiTargetRecordWithCurrentFallback(id);
    Json fields = Json::object();
    fields["targetId"] = id;
    fields["node"] = record;
    fields["bind"] = bind;
    fields["value"] = value;
    fields["notify"] = true;
    state.recordWorkflowStep("setValue", std::move(fields));
    rememberRobotCoreInputValue(id, value);
    state.appState.notifyListeners();
}

void UiRobotTargets::assertUiRobotTargetValue(const Json &step, const std::string &id)
{
    const std::string actual = uiRobotReadableTargetValue(id);
    if (hasMember(step, "equals") || hasMember(step, "value")) {
        const Json *expectedValue = findMember(step, "equals");
        if (!expectedValue)
            expectedValue = findMember(step, "value");
        const std::string expected = valueTextOrEmpty(*expectedValue);
        if (actual != expected)
            throw Failure("Assertion failed for " + id + ": expected " + quoted(expected) +
                          ", got " + quoted(actual));
    }
    if (const Json *needleValue = findMember(step, "contains")) {
        const std::string needle = valueTextOrEmpty(*needleValue);
        if (actual.find(needle) == std::string::npos)
            throw Failure("Assertion failed for " + id + ": expected value containing " +
                          quoted(needle) + ", got " + quoted(actual));
    }
    if (isTrueMember(step, "notEmpty") && actual.empty())
        throw Failure("Assertion failed for " + id + ": expected a value");
    else if (isTrueMember(step, "isEmpty") && !actual.empty())
        throw Failure("Assertion failed for " + id + ": expected empty value, got " +
                      quoted(actual));
}

std::optional<std::string> UiRobotTargets::focusedInputTargetId() const
{
    TextModels &models = state.textModels();
    for (const std::string &id : models.inputIds()) {
        if (TextModel *model = models.find(id); model && model->focused())
            return id;
    }
    return std::nullopt;
}

std::string UiRobotTargets::activeRequestId() const
{
    return state.appState.activeRequest ? state.appState.activeRequest->id : std::string();
}

void UiRobotTargets::rememberRobotCoreInputValue(const std::string &id, const std::string &value)
{
    const auto bind = coreInputBind(id);
    if (!bind)
        return;
    // Values typed into one request must never be written into another one.
    if (robotCoreInputsRequestId != activeRequestId()) {
        robotCoreInputValues.clear();
        robotCoreInputsRequestId = activeRequestId();
    }
    for (auto &entry : robotCoreInputValues) {
        if (entry.first == *bind) {
            entry.second = value;
            return;
        }
    }
    robotCoreInputValues.emplace_back(*bind, value);
}

void UiRobotTargets::reapplyRobotCoreInputValues()
{
    if (robotCoreInputsRequestId != activeRequestId())
        robotCoreInputValues.clear();
    if (robotCoreInputValues.empty())
        return;
    const auto values = robotCoreInputValues;
    for (const auto &[path, value] : values)
        state.writeBind(path, value);
    if (hooks.syncActiveRequestIntoFastTab)
        hooks.syncActiveRequestIntoFastTab();
}

void UiRobotTargets::flushFocusedControllerBind()
{
    const std::optional<std::string> id = focusedInputTargetId();
    if (!id || !RuntimeRendererState::uiTargetRegistry().contains(*id))
        return;
    TextModel *model = state.textModels().find(*id);
    const auto &binds = sharedControllerBinds();
    const auto found = binds.find(*id);
    if (!model || found == binds.end() || trimmedText(found->second).empty())
        return;
    state.writeBind(found->second, model->text().toStdString());
    if (hooks.syncActiveRequestIntoFastTab)
        hooks.syncActiveRequestIntoFastTab();
}

bool UiRobotTargets::handleQaGridRobotPointClick(QPointF point)
{
    Json grid = qaGridStateOf(state.appState.pluginData);
    if (!isTrueMember(grid, "enabled") || !isTrueMember(grid, "captureClicks"))
        return false;
    const int cell = qaGridCellSize(grid);
    const QSizeF viewport = hooks.viewportSize ? hooks.viewportSize() : QSizeF();
    if (point.x() < 0 || point.y() < 0 || point.x() > viewport.width() ||
        point.y() > viewport.height())
        return false;
    const std::int64_t columns = qaGridColumnsForWidth(cell, viewport.width());
    const std::int64_t column =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(point.x() / cell)), 0,
                                 columns - 1);
    const std::int64_t row = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor(point.y() / cell)), 0, 1000000);
    const std::int64_t box = columns * row + column + 1;
    Json hidden = Json::object();
    if (const Json *given = findMember(grid, "hidden"); given && given->is_object())
        hidden = *given;
    hidden["box" + std::to_string(box)] = true;
    grid["hidden"] = std::move(hidden);
    Json lastClick = Json::object();
    lastClick["boxId"] = box;
    lastClick["x"] = column;
    lastClick["y"] = row;
    lastClick["cellSize"] = cell;
    lastClick["clickedAt"] = nowIsoLocal();
    grid["lastClick"] = std::move(lastClick);
    state.appState.setPluginData("qaGridPlugin", std::move(grid));
    return true;
}

} // namespace ostrevan
