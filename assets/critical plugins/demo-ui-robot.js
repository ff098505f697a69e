// The UI robot demo: a right-panel card whose button lets the UI robot take a short tour of the
// request composer, so a person sees what the robot does. The robot moves its cursor to the URL
// field, types the demo URL into it, presses Send, waits until the response's status shows in the
// card and checks it.
//
// The plugin-data entry "demoUiRobot" holds its settings:
//   url             the address the tour types (default below),
//   expectedStatus  the status the tour expects (default "200").
// The robot exists in development builds only; in a release build the button's run fails with
// the robot's own message ("UI robot driver is disabled in release builds."), which the window
// shows in place of the tour.

var ENTRY_KEY = "demoUiRobot";
var CARD_ID = "demoUiRobotCard";
var STATUS_ID = "demoUiRobotStatus";
var DEFAULT_URL = "https://example.com/";
var DEFAULT_STATUS = "200";

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function entryOf(pluginData) {
  var entry = pluginData ? pluginData[ENTRY_KEY] : undefined;
  return isPlainObject(entry) ? entry : {};
}

function settingText(entry, key, fallback) {
  var value = entry[key];
  if (typeof value === "number") value = String(value);
  if (typeof value !== "string") return fallback;
  value = value.trim();
  return value.length > 0 && value.length <= 2048 ? value : fallback;
}

function tourSteps(url, expected) {
  return [
    { action: "show", label: "UI robot demo" },
    { action: "move", targetId: "urlInput", durationMs: 600, label: "URL field", delayMs: 0 },
    { action: "type", targetId: "urlInput", value: url, delayMs: 300 },
    { action: "click", targetId: "sendButton", durationMs: 600, label: "Send", delayMs: 0 },
    // The card may lie below the panel's fold: bring the status into view before waiting on it.
    { action: "scrollIntoView", targetId: STATUS_ID, delayMs: 0 },
    { action: "waitForTarget", targetIdPrefix: STATUS_ID, targetValueEquals: expected,
      timeoutMs: 15000, delayMs: 0 },
    { action: "assert", targetId: "response.statusCode", equals: expected, delayMs: 0 },
    { action: "move", targetId: STATUS_ID, durationMs: 600, label: "status " + expected }
  ];
}

function runTour(ctx) {
  var entry = entryOf(ctx.pluginData);
  var url = settingText(entry, "url", DEFAULT_URL);
  var expected = settingText(entry, "expectedStatus", DEFAULT_STATUS);
  return {
    __action: "uiRobot.run",
    runId: "demo-ui-robot",
    steps: tourSteps(url, expected)
  };
}

function card() {
  return {
    type: "card",
    id: CARD_ID,
    pluginId: "demo-ui-robot",
    pluginName: "UI Robot Demo",
    title: "UI Robot Demo",
    children: [
      { type: "text", id: "demoUiRobotHelp", style: "muted",
        value: "The robot types the demo URL, presses Send and checks the response status." },
      { type: "button", id: "demoUiRobotRunButton", text: "Run Robot Tour",
        command: "demoUiRobot.run", height: 36 },
      { type: "text", id: "demoUiRobotStatusLabel", style: "muted", value: "Response status:" },
      // Full width, so the robot can find it on screen while it waits for the status.
      { type: "text", id: STATUS_ID, bind: "response.statusCode", style: { fontSize: 18 } }
    ]
  };
}

module.exports = {
  manifest: {
    id: "demo-ui-robot",
    name: "UI Robot Demo",
    version: "1.0.0",
    priority: 950,
    permissions: ["ui.transform", "plugin.storage"]
  },
  transformApp: function (app, api) {
    if (api.ui.findById(app, "rightPanel") && !api.ui.findById(app, CARD_ID))
      api.ui.append(app, "rightPanel", card());
    return app;
  },
  commands: {
    "demoUiRobot.run": runTour
  }
};
