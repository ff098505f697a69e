// The variable importer: a right-panel card for the variables that {{name}} placeholders in a
// request's URL, headers and body resolve from.
//
// Everything lives in the plugin-data entry "variableImporter":
//   draft.paste  the text being pasted; the input binds here, and writes under
//                "pluginData.variableImporter.draft." do not re-render the window, so typing
//                and pasting stay cheap;
//   variables    name -> text; the send pipeline resolves {{name}} from this map;
//   status       what the last preview or import found (shown in the card).
// Only `variables` holds plain values: the other members are maps, so they never turn into
// placeholders themselves.

var ENTRY_KEY = "variableImporter";
var PASTE_INPUT_ID = "variablePasteInput";

// Bounds on what a paste may hand us. The whole entry reaches commands only while its JSON text
// stays within the host's 32,768-character limit for plugin data, so the paste and the variables
// together are kept well below it.
var MAX_PASTE_CHARS = 12000;
var MAX_VARIABLES_CHARS = 12000;
var MAX_NAME_CHARS = 120;
var MAX_ENTRIES = 400;
var PREVIEW_ROWS = 20;
var PREVIEW_VALUE_CHARS = 48;

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function cut(text, limit) {
  text = String(text);
  return text.length > limit ? text.slice(0, limit - 1) + "\u2026" : text;
}

function entryOf(pluginData) {
  var entry = pluginData ? pluginData[ENTRY_KEY] : undefined;
  return isPlainObject(entry) ? entry : {};
}

function variablesOf(entry) {
  return isPlainObject(entry.variables) ? entry.variables : {};
}

// The send pipeline never resolves a name of which one segment (split at ".", ":" or "/")
// starts with "_" or is "private".
function isPrivateName(name) {
  var segments = name.trim().toLowerCase().split(/[.:\/]/);
  for (var i = 0; i < segments.length; i++) {
    if (segments[i].charAt(0) === "_" || segments[i] === "private") return true;
  }
  return false;
}

function nameProblem(name) {
  if (name.length === 0) return "a name is missing";
  if (name.length > MAX_NAME_CHARS) return "the name is longer than " + MAX_NAME_CHARS + " characters";
  if (/[\s{}]/.test(name)) return "a name cannot hold spaces or braces";
  return "";
}

// KEY=value lines: blank lines and lines starting with "#" are skipped, a leading "export " is
// allowed, and a value wrapped in matching quotes loses them.
function parseLines(text) {
  var result = { entries: [], skipped: [], errors: [] };
  var lines = text.split(/\r\n|\r|\n/);
  for (var i = 0; i < lines.length; i++) {
    var line = lines[i].trim();
    if (line === "" || line.charAt(0) === "#") continue;
    if (line.indexOf("export ") === 0) line = line.slice(7).trim();
    var equals = line.indexOf("=");
    if (equals < 0) {
      result.errors.push("Line " + (i + 1) + ": expected KEY=value");
      continue;
    }
    var name = line.slice(0, equals).trim();
    var value = line.slice(equals + 1).trim();
    var problem = nameProblem(name);
    if (problem) {
      result.errors.push("Line " + (i + 1) + ": " + problem);
      continue;
    }
    var first = value.charAt(0);
    if (value.length >= 2 && (first === "\"" || first === "'") && value.charAt(value.length - 1) === first)
      value = value.slice(1, -1);
    result.entries.push([name, value]);
  }
  return result;
}

// A JSON object: texts are taken as they are, numbers and booleans as their text; null, lists
// and nested objects cannot fill a placeholder and are skipped.
function parseJsonObject(text) {
  var result = { entries: [], skipped: [], errors: [] };
  var parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    result.errors.push("The text starts like JSON but is not valid JSON: " + error.message);
    return result;
  }
  if (!isPlainObject(parsed)) {
    result.errors.push("JSON must be an object of names and values, for example {\"host\": \"127.0.0.1\"}");
    return result;
  }
  Object.keys(parsed).forEach(function (name) {
    var value = parsed[name];
    var problem = nameProblem(name.trim());
    if (problem) {
      result.errors.push("\"" + cut(name, 40) + "\": " + problem);
    } else if (typeof value === "string") {
      result.entries.push([name.trim(), value]);
    } else if (typeof value === "number" || typeof value === "boolean") {
      result.entries.push([name.trim(), String(value)]);
    } else {
      result.skipped.push(name.trim() + " (" + (value === null ? "null" : Array.isArray(value) ? "a list" : "an object") + ")");
    }
  });
  return result;
}

function parsePaste(text) {
  if (typeof text !== "string" || text.trim() === "")
    return { entries: [], skipped: [], errors: ["Paste a JSON object or KEY=value lines first."] };
  if (text.length > MAX_PASTE_CHARS)
    return { entries: [], skipped: [], errors: ["The pasted text is longer than " + MAX_PASTE_CHARS + " characters."] };
  var trimmed = text.trim();
  var parsed = trimmed.charAt(0) === "{" || trimmed.charAt(0) === "[" ? parseJsonObject(trimmed) : parseLines(text);
  if (parsed.entries.length > MAX_ENTRIES)
    parsed.errors.push("More than " + MAX_ENTRIES + " variables at once; import them in parts.");
  return parsed;
}

// The paste as the user sees it: the payload's text (automation), else the input's current
// text, else the stored draft.
function pasteFrom(ctx) {
  if (ctx.payload && typeof ctx.payload.text === "string") return ctx.payload.text;
  if (ctx.uiState && typeof ctx.uiState[PASTE_INPUT_ID] === "string") return ctx.uiState[PASTE_INPUT_ID];
  var draft = entryOf(ctx.pluginData).draft;
  return isPlainObject(draft) && typeof draft.paste === "string" ? draft.paste : "";
}

function previewRows(entries, current) {
  var rows = [];
  var seen = {};
  entries.forEach(function (pair) {
    var name = pair[0];
    var value = pair[1];
    var note;
    if (isPrivateName(name)) note = "private name: never fills a placeholder";
    else if (!Object.prototype.hasOwnProperty.call(current, name)) note = "new";
    else if (String(current[name]) === value) note = "unchanged";
    else note = "replaces " + cut(current[name], 24);
    if (Object.prototype.hasOwnProperty.call(seen, name)) rows[seen[name]] = null;
    seen[name] = rows.length;
    rows.push({ name: name, value: cut(value, PREVIEW_VALUE_CHARS), note: note });
  });
  return rows.filter(function (row) { return row !== null; });
}

function statusOf(kind, message, parsed, current) {
  var rows = parsed ? previewRows(parsed.entries, current) : [];
  return {
    kind: kind,
    message: message,
    rows: rows.slice(0, PREVIEW_ROWS),
    more: Math.max(0, rows.length - PREVIEW_ROWS),
    skipped: parsed ? parsed.skipped.slice(0, 10) : [],
    errors: parsed ? parsed.errors.slice(0, 10) : []
  };
}

// The whole entry with some members replaced: the action interpreter stores this entry whole.
function entryWith(entry, changes) {
  var next = {};
  Object.keys(entry).forEach(function (key) { next[key] = entry[key]; });
  Object.keys(changes).forEach(function (key) { next[key] = changes[key]; });
  return next;
}

function store(entry) {
  return { __action: "setPluginData", key: ENTRY_KEY, value: entry };
}

function message(text) {
  return { __action: "showMessage", title: "Variable Importer", message: text };
}

// A variables map too large to reach commands arrives as a truncation marker: merging into it,
// or editing it, would throw the stored variables away.
function truncated(entry) {
  return entry.__truncated === true;
}

var TRUNCATED_MESSAGE =
  "The stored variables are too large to change here. Remove some of them from the plugin data " +
  "entry \"" + ENTRY_KEY + "\" first.";

// What a preview or an import works on: the entry, the paste, what it holds and the current
// variables.
function readPaste(ctx) {
  var entry = entryOf(ctx.pluginData);
  var paste = pasteFrom(ctx);
  return { entry: entry, paste: paste, parsed: parsePaste(paste), current: variablesOf(entry) };
}

// The entry with the paste kept as the draft (unless it is too long to keep) and a new status.
function withStatus(read, kind, text) {
  var draft = read.paste.length <= MAX_PASTE_CHARS ? read.paste : "";
  return store(entryWith(read.entry, { draft: { paste: draft }, status: statusOf(kind, text, read.parsed, read.current) }));
}

function preview(ctx) {
  if (truncated(entryOf(ctx.pluginData))) return message(TRUNCATED_MESSAGE);
  var read = readPaste(ctx);
  var count = read.parsed.entries.length;
  if (read.parsed.errors.length > 0) return withStatus(read, "preview", "Nothing can be imported yet.");
  if (count === 0) return withStatus(read, "preview", "No variables found.");
  return withStatus(read, "preview", count + (count === 1 ? " variable" : " variables") + " ready to import.");
}

function importVariables(ctx) {
  if (truncated(entryOf(ctx.pluginData))) return message(TRUNCATED_MESSAGE);
  var read = readPaste(ctx);
  if (read.parsed.errors.length > 0) return withStatus(read, "error", "Nothing was imported.");
  if (read.parsed.entries.length === 0) return withStatus(read, "error", "No variables found: nothing was imported.");
  // Merge: names already present keep their place and take the new value; new names follow.
  var merged = {};
  Object.keys(read.current).forEach(function (name) { merged[name] = read.current[name]; });
  read.parsed.entries.forEach(function (pair) { merged[pair[0]] = pair[1]; });
  if (JSON.stringify(merged).length > MAX_VARIABLES_CHARS)
    return withStatus(read, "error",
      "Nothing was imported: the variables would grow beyond " + MAX_VARIABLES_CHARS + " characters.");
  var count = previewRows(read.parsed.entries, read.current).length;
  return store(entryWith(read.entry, {
    draft: { paste: "" },
    variables: merged,
    status: statusOf("imported", "Imported " + count + (count === 1 ? " variable." : " variables."),
      read.parsed, read.current)
  }));
}

function editVariables(ctx) {
  var entry = entryOf(ctx.pluginData);
  if (truncated(entry)) return message(TRUNCATED_MESSAGE);
  // The editor saves `variables` back into this entry; the other members stay as they are.
  return { __action: "editPluginData", key: ENTRY_KEY, value: { variables: variablesOf(entry) } };
}

function clearStatus(ctx) {
  var entry = entryOf(ctx.pluginData);
  if (truncated(entry)) return message(TRUNCATED_MESSAGE);
  return store(entryWith(entry, { draft: { paste: "" }, status: null }));
}

// --- The card ---------------------------------------------------------------------------------

function text(id, value, style) {
  var node = { type: "text", id: id, value: value };
  if (style) node.style = style;
  return node;
}

function button(id, label, command) {
  return { type: "button", id: id, text: label, command: command, height: 36 };
}

function buttonRow(id, buttons) {
  return { type: "row", id: id, gap: 8, children: buttons };
}

function statusNodes(status) {
  if (!isPlainObject(status) || typeof status.message !== "string") return [];
  var nodes = [text("variableImporterStatus", status.message, status.kind === "error" ? { fontWeight: "bold" } : null)];
  var errors = Array.isArray(status.errors) ? status.errors : [];
  errors.forEach(function (error, index) {
    nodes.push(text("variableImporterError" + index, error, "muted"));
  });
  var rows = Array.isArray(status.rows) ? status.rows : [];
  rows.forEach(function (row, index) {
    if (!isPlainObject(row)) return;
    nodes.push(text("variableImporterPreviewRow" + index,
      "{{" + row.name + "}} = " + row.value + "  (" + row.note + ")", { fontSize: 12 }));
  });
  if (status.more > 0) nodes.push(text("variableImporterPreviewMore", "\u2026 and " + status.more + " more", "muted"));
  var skipped = Array.isArray(status.skipped) ? status.skipped : [];
  if (skipped.length > 0)
    nodes.push(text("variableImporterSkipped", "Skipped, not text: " + skipped.join(", "), "muted"));
  return nodes;
}

function summary(variables) {
  var names = Object.keys(variables);
  if (names.length === 0) return "No variables yet.";
  var shown = names.slice(0, 12).map(function (name) { return "{{" + name + "}}"; }).join(", ");
  return names.length + (names.length === 1 ? " variable: " : " variables: ") + shown +
    (names.length > 12 ? ", \u2026" : "");
}

function card(entry) {
  var draft = isPlainObject(entry.draft) ? entry.draft : {};
  var children = [
    text("variableImporterHelp",
      "Paste a JSON object or KEY=value lines. {{name}} in a request's URL, headers and body takes the value.",
      "muted"),
    {
      type: "input",
      id: PASTE_INPUT_ID,
      bind: "pluginData." + ENTRY_KEY + ".draft.paste",
      label: "JSON or KEY=value lines",
      hintText: "{\"host\": \"127.0.0.1\"}  or  host=127.0.0.1",
      value: typeof draft.paste === "string" ? draft.paste : "",
      maxLines: 6
    },
    buttonRow("variableImporterActions", [
      button("variableImporterPreviewButton", "Preview", "variableImporter.preview"),
      button("variableImporterImportButton", "Import", "variableImporter.import")
    ])
  ].concat(statusNodes(entry.status));
  children.push({ type: "divider", id: "variableImporterDivider" });
  children.push(text("variableImporterSummary", truncated(entry) ? TRUNCATED_MESSAGE : summary(variablesOf(entry))));
  children.push(buttonRow("variableImporterManage", [
    button("variableImporterEditButton", "Edit Variables", "variableImporter.edit"),
    button("variableImporterClearButton", "Clear", "variableImporter.clear")
  ]));
  return {
    type: "card",
    id: "variableImporterCard",
    pluginId: "variable-importer-plugin",
    pluginName: "Variable Importer",
    title: "Variable Importer",
    children: children
  };
}

module.exports = {
  manifest: {
    id: "variable-importer-plugin",
    name: "Variable Importer",
    version: "1.0.0",
    priority: 120,
    permissions: ["ui.transform", "plugin.storage"]
  },
  transformApp: function (app, api) {
    if (!api.ui.findById(app, "rightPanel") || api.ui.findById(app, "variableImporterCard")) return app;
    api.ui.append(app, "rightPanel", card(entryOf(app.pluginData)));
    return app;
  },
  commands: {
    "variableImporter.preview": preview,
    "variableImporter.import": importVariables,
    "variableImporter.edit": editVariables,
    "variableImporter.clear": clearStatus
  }
};
