// The live theme colour picker: a right-panel card with colour pickers for the theme's primary,
// background, surface and text colours, and a few ready-made palettes.
//
// The plugin-data entry "liveThemeColourPicker" holds
//   draft    the colours the pickers show and edit (bound under "draft."), and
//   colors   the colours applied to the window.
// Applied colours restyle the window three ways: transformApp writes them into the definition's
// theme (the app bar, panels, cards, text and buttons follow it) and overrides the properties of
// the nodes that carry colours of their own (the Send button); and applying also writes selector
// style rules into "runtimeStyleRules", which every renderer reads at each render. Switching the
// plugin off stops its transformApp and lets the host clear those style rules, so the window
// returns to its theme.

var ENTRY_KEY = "liveThemeColourPicker";
var CARD_ID = "liveThemeColourPickerCard";

var TOKENS = [
  { key: "primary", label: "Primary" },
  { key: "background", label: "Background" },
  { key: "surface", label: "Surface" },
  { key: "text", label: "Text" }
];

var PRESETS = [
  { id: "indigo", label: "Indigo",
    colors: { primary: "#4f46e5", background: "#ffffff", surface: "#f5f5f5", text: "#111827" } },
  { id: "dark", label: "Dark",
    colors: { primary: "#6366f1", background: "#111827", surface: "#1f2937", text: "#f3f4f6" } },
  { id: "forest", label: "Forest",
    colors: { primary: "#15803d", background: "#f6faf6", surface: "#e8f2e9", text: "#132a19" } },
  { id: "sunset", label: "Sunset",
    colors: { primary: "#c2410c", background: "#fffaf5", surface: "#fcefe3", text: "#2b1a10" } }
];

// The nodes whose own colours would hide the theme, with the properties they take.
function nodeColours(colors) {
  return {
    sendButton: { background: colors.primary, foreground: "#ffffff" }
  };
}

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// "#rrggbb" in lower case, from "#rrggbb", "rrggbb" or "#rgb"; null for anything else.
function normalisedColour(value) {
  if (typeof value !== "string") return null;
  var digits = value.trim().replace(/^#/, "");
  if (/^[0-9a-fA-F]{3}$/.test(digits))
    digits = digits.charAt(0) + digits.charAt(0) + digits.charAt(1) + digits.charAt(1) +
      digits.charAt(2) + digits.charAt(2);
  return /^[0-9a-fA-F]{6}$/.test(digits) ? "#" + digits.toLowerCase() : null;
}

function entryOf(pluginData) {
  var entry = pluginData ? pluginData[ENTRY_KEY] : undefined;
  return isPlainObject(entry) ? entry : {};
}

// The four colours of `source` that are valid; missing ones come from `fallback`.
function coloursFrom(source, fallback) {
  var colours = {};
  TOKENS.forEach(function (token) {
    var value = isPlainObject(source) ? normalisedColour(source[token.key]) : null;
    if (!value && isPlainObject(fallback)) value = normalisedColour(fallback[token.key]);
    if (value) colours[token.key] = value;
  });
  return colours;
}

function complete(colours) {
  return TOKENS.every(function (token) { return typeof colours[token.key] === "string"; });
}

// The colours the window shows now: the applied ones, else the current definition's theme,
// else the first palette.
function currentColours(ctx, entry) {
  var theme = ctx.appDefinition && isPlainObject(ctx.appDefinition.theme) ? ctx.appDefinition.theme : {};
  var themed = coloursFrom(entry.colors, theme.colors);
  return coloursFrom(themed, PRESETS[0].colors);
}

function message(text) {
  return { __action: "showMessage", title: "Live Theme Colours", message: text };
}

function styleRules(colors) {
  var rules = {};
  var nodes = nodeColours(colors);
  Object.keys(nodes).forEach(function (id) { rules["#" + id] = nodes[id]; });
  return rules;
}

function applied(entry, colours) {
  var next = {};
  Object.keys(entry).forEach(function (key) { next[key] = entry[key]; });
  next.draft = colours;
  next.colors = colours;
  return {
    __action: "multi",
    actions: [
      { __action: "setPluginData", key: ENTRY_KEY, value: next },
      // Merged into the rules of other plugins: only these selectors change.
      { __action: "setPluginData", key: "runtimeStyleRules", value: styleRules(colours) }
    ]
  };
}

function start(ctx) {
  var entry = entryOf(ctx.pluginData);
  var next = {};
  Object.keys(entry).forEach(function (key) { next[key] = entry[key]; });
  next.draft = currentColours(ctx, entry);
  return { __action: "setPluginData", key: ENTRY_KEY, value: next };
}

// Applies the payload's colours (automation) over the pickers' colours over the applied ones.
function apply(ctx) {
  var entry = entryOf(ctx.pluginData);
  var payload = isPlainObject(ctx.payload) ? ctx.payload : {};
  var wrong = [];
  TOKENS.forEach(function (token) {
    if (payload[token.key] !== undefined && !normalisedColour(payload[token.key]))
      wrong.push(token.label + " \"" + String(payload[token.key]).slice(0, 40) + "\"");
  });
  if (wrong.length > 0) return message("Not a colour (use #rrggbb): " + wrong.join(", ") + ". Nothing was changed.");
  var colours = coloursFrom(payload, coloursFrom(entry.draft, currentColours(ctx, entry)));
  if (!complete(colours)) return message("Pick all four colours first.");
  return applied(entry, colours);
}

function preset(ctx) {
  var id = isPlainObject(ctx.payload) ? ctx.payload.preset : undefined;
  for (var i = 0; i < PRESETS.length; i++) {
    if (PRESETS[i].id === id) return applied(entryOf(ctx.pluginData), coloursFrom(PRESETS[i].colors));
  }
  return message("Unknown palette: " + String(id).slice(0, 40));
}

// Back to the theme the other plugins give the window.
function reset(ctx) {
  var entry = entryOf(ctx.pluginData);
  var next = {};
  Object.keys(entry).forEach(function (key) { next[key] = entry[key]; });
  next.draft = null;
  next.colors = null;
  var cleared = {};
  Object.keys(nodeColours(PRESETS[0].colors)).forEach(function (id) { cleared["#" + id] = null; });
  return {
    __action: "multi",
    actions: [
      { __action: "setPluginData", key: ENTRY_KEY, value: next },
      { __action: "setPluginData", key: "runtimeStyleRules", value: cleared }
    ]
  };
}

// --- The definition -----------------------------------------------------------------------------

function themeWith(app, colours) {
  if (!isPlainObject(app.theme)) app.theme = {};
  if (!isPlainObject(app.theme.colors)) app.theme.colors = {};
  TOKENS.forEach(function (token) {
    if (colours[token.key]) app.theme.colors[token.key] = colours[token.key];
  });
}

function button(id, label, command, payload) {
  var node = { type: "button", id: id, text: label, command: command, height: 36 };
  if (payload) node.payload = payload;
  return node;
}

function card(entry) {
  var draft = isPlainObject(entry.draft) ? entry.draft : null;
  var children = [
    { type: "text", id: "liveThemeColourPickerHelp", style: "muted",
      value: "Recolour the whole window. Switching this plugin off returns to the theme." }
  ];
  if (draft) {
    TOKENS.forEach(function (token) {
      children.push({
        type: "colourPicker",
        id: "liveThemeColourPicker_" + token.key,
        bind: "pluginData." + ENTRY_KEY + ".draft." + token.key,
        label: token.label
      });
    });
    children.push({
      type: "row", id: "liveThemeColourPickerActions", gap: 8,
      children: [
        button("liveThemeColourPickerApplyButton", "Apply", "liveThemeColourPicker.apply"),
        button("liveThemeColourPickerResetButton", "Reset", "liveThemeColourPicker.reset")
      ]
    });
  } else {
    children.push(button("liveThemeColourPickerStartButton", "Customise Colours", "liveThemeColourPicker.start"));
  }
  children.push({ type: "text", id: "liveThemeColourPickerPresetsTitle", value: "Palettes", style: { fontWeight: "bold" } });
  children.push({
    type: "row", id: "liveThemeColourPickerPresets", gap: 8, wrap: true,
    children: PRESETS.map(function (palette) {
      return button("liveThemeColourPickerPreset_" + palette.id, palette.label, "liveThemeColourPicker.preset",
        { preset: palette.id });
    })
  });
  return {
    type: "card",
    id: CARD_ID,
    pluginId: "live-theme-colour-picker-plugin",
    pluginName: "Live Theme Colours",
    title: "Live Theme Colours",
    children: children
  };
}

module.exports = {
  manifest: {
    id: "live-theme-colour-picker-plugin",
    name: "Live Theme Colours",
    version: "1.0.0",
    // Late, so that the colours win over themes and node colours of earlier plugins.
    priority: 900,
    permissions: ["ui.transform", "plugin.storage"]
  },
  transformApp: function (app, api) {
    var entry = entryOf(app.pluginData);
    var colours = coloursFrom(entry.colors);
    if (complete(colours)) {
      themeWith(app, colours);
      var nodes = nodeColours(colours);
      Object.keys(nodes).forEach(function (id) {
        if (api.ui.findById(app, id)) api.ui.setProps(app, id, nodes[id]);
      });
    }
    if (api.ui.findById(app, "rightPanel") && !api.ui.findById(app, CARD_ID))
      api.ui.append(app, "rightPanel", card(entry));
    return app;
  },
  commands: {
    "liveThemeColourPicker.start": start,
    "liveThemeColourPicker.apply": apply,
    "liveThemeColourPicker.preset": preset,
    "liveThemeColourPicker.reset": reset
  }
};
