// Collection import: the "Import Collection" button of the left panel and the command behind it
// pick a Postman collection file (format v2.0 or v2.1) and add it as a collection, with its
// folder hierarchy, requests, headers and raw bodies.
//
// The conversion follows the rules of the reader that loads the shipped collections, so an
// imported file and the same file shipped with the program give the same tree:
// - the collection's id is "postman-" and `info._postman_id` when that is not empty, else the
//   slug of its name; a folder's or request's id is the slug of its parent's id, "-", and the
//   slug of its own name (ids are not made unique);
// - names default to "Imported Collection", "Folder" and "Request"; numbers and booleans are
//   read as their text; a member of the wrong kind counts as absent;
// - of a request only `method`, `url` (a text, or the `raw` of a URL object), `header` (entries
//   with a non-empty `key`; a repeated name takes the later value in the earlier place) and the
//   `raw` of `body` are read.

var MAX_FILE_CHARS = 5 * 1024 * 1024;
// Folders nested deeper than the workspace keeps are refused, like the reader refuses them.
var MAX_FOLDER_DEPTH = 200;
var MAX_NODES = 20000;

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// The text form of a member: texts as they are, numbers and booleans as their text; anything
// else gives the fallback.
function textOf(value, fallback) {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return fallback;
}

function slug(text) {
  var result = String(text).trim().toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return result === "" ? "collection" : result;
}

function urlOf(request) {
  var url = request.url;
  if (typeof url === "string") return url;
  if (isPlainObject(url)) return textOf(url.raw, "");
  return "";
}

function bodyOf(request) {
  return isPlainObject(request.body) ? textOf(request.body.raw, "") : "";
}

function headersOf(request) {
  var headers = {};
  if (!Array.isArray(request.header)) return headers;
  request.header.forEach(function (entry) {
    if (!isPlainObject(entry)) return;
    var name = textOf(entry.key, "");
    if (name === "") return;
    // Defined, not assigned: a header may be called "__proto__".
    Object.defineProperty(headers, name,
      { value: textOf(entry.value, ""), enumerable: true, writable: true, configurable: true });
  });
  return headers;
}

function failure(text) {
  var error = new Error(text);
  error.importFailure = true;
  return error;
}

// The folders and requests of an `item` list under `parentId`; folders read from it lie at
// `depth`. `counter.nodes` counts what was read so far.
function itemsOf(list, parentId, depth, counter) {
  var items = { folders: [], requests: [] };
  if (!Array.isArray(list)) return items;
  var parentSlug = slug(parentId);
  for (var i = 0; i < list.length; i++) {
    var item = list[i];
    if (!isPlainObject(item)) continue;
    if (++counter.nodes > MAX_NODES)
      throw failure("it holds more than " + MAX_NODES + " folders and requests");
    if (isPlainObject(item.request)) {
      var requestName = textOf(item.name, "Request");
      items.requests.push({
        id: parentSlug + "-" + slug(requestName),
        name: requestName,
        method: textOf(item.request.method, "GET"),
        url: urlOf(item.request),
        headers: headersOf(item.request),
        body: bodyOf(item.request)
      });
      continue;
    }
    if (!Array.isArray(item.item)) continue;
    if (depth > MAX_FOLDER_DEPTH)
      throw failure("its folders are nested more than " + MAX_FOLDER_DEPTH + " levels deep");
    var folderName = textOf(item.name, "Folder");
    var folderId = parentSlug + "-" + slug(folderName);
    var inner = itemsOf(item.item, folderId, depth + 1, counter);
    items.folders.push({ id: folderId, name: folderName, folders: inner.folders, requests: inner.requests });
  }
  return items;
}

// Why `parsed` is not a Postman v2 collection, or "" when it is one.
function notPostmanReason(parsed) {
  if (!isPlainObject(parsed)) return "its JSON is not an object";
  if (Array.isArray(parsed.requests) && !Array.isArray(parsed.item))
    return "it is in the old Postman v1 format; export it from Postman as a v2.1 collection";
  if (!isPlainObject(parsed.info) || !Array.isArray(parsed.item))
    return "it has no \"info\" object and \"item\" list";
  var schema = parsed.info.schema;
  if (schema !== undefined && schema !== null) {
    if (typeof schema !== "string") return "its \"info.schema\" is not a text";
    if (!/\/collection\/v2\.[01]\.\d+/.test(schema))
      return "its format " + JSON.stringify(schema.slice(0, 120)) + " is not collection v2.0 or v2.1";
  }
  return "";
}

function convert(parsed) {
  var info = parsed.info;
  var name = textOf(info.name, "Imported Collection");
  var postmanId = textOf(info._postman_id, "");
  var id = postmanId !== "" ? "postman-" + postmanId : slug(name);
  var items = itemsOf(parsed.item, id, 1, { nodes: 0 });
  return { id: id, name: name, requests: items.requests, folders: items.folders };
}

function notImported(fileName, reason) {
  return {
    __action: "showMessage",
    title: "Import Collection",
    message: "\u201c" + fileName + "\u201d was not imported: " + reason + "."
  };
}

function pick() {
  return { __action: "pickTextFile", allowedExtensions: ["json"], nextCommand: "collectionImport.fromFile" };
}

function fromFile(ctx) {
  var file = isPlainObject(ctx.file) ? ctx.file : {};
  var fileName = String(textOf(file.name, "The file")).slice(0, 200);
  if (typeof file.text !== "string") return notImported(fileName, "no text was read from it");
  if (file.text.length > MAX_FILE_CHARS)
    return notImported(fileName, "it is larger than " + (MAX_FILE_CHARS / 1024 / 1024) + " MB");
  var parsed;
  try {
    parsed = JSON.parse(file.text);
  } catch (error) {
    return notImported(fileName, "it is not a Postman collection (not valid JSON: " + String(error.message).slice(0, 200) + ")");
  }
  var reason = notPostmanReason(parsed);
  if (reason) return notImported(fileName, "it is not a Postman collection: " + reason);
  try {
    return { __action: "addCollection", collection: convert(parsed) };
  } catch (error) {
    if (error && error.importFailure) return notImported(fileName, error.message);
    throw error;
  }
}

function importButton() {
  return {
    type: "button",
    id: "importCollectionButton",
    text: "Import Collection",
    icon: "upload",
    command: "collectionImport.pick",
    height: 36
  };
}

module.exports = {
  manifest: {
    id: "collection-import-hierarchy-plugin",
    name: "Collection Import",
    version: "1.0.0",
    priority: 110,
    permissions: ["ui.transform", "collections.write", "files.read"]
  },
  transformApp: function (app, api) {
    if (api.ui.findById(app, "importCollectionButton")) return app;
    // Beside "New Request", above the collections, where it stays in sight while they are folded.
    if (api.ui.findById(app, "newRequestButton")) api.ui.insertAfter(app, "newRequestButton", importButton());
    else if (api.ui.findById(app, "leftSidebar")) api.ui.append(app, "leftSidebar", importButton());
    return app;
  },
  commands: {
    "collectionImport.pick": pick,
    "collectionImport.fromFile": fromFile
  }
};
