// The request composer: places the editor of the active request in the main panel.
//
// Top to bottom: the request tab strip, the request bar (method, URL, Send), the request's name
// with its Save button, the headers and body editors, and the response viewer. Other plugins,
// the inspector and the UI robot address these nodes by id, so the ids below never change.

var METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"];

function requestTabStrip() {
  // Drawn by the host as the request tab strip; the node itself only marks its place.
  return { type: "row", id: "requestTabsPluginStrip", children: [] };
}

function requestTopBar() {
  return {
    type: "row",
    id: "requestTopBar",
    gap: 8,
    children: [
      {
        type: "dropdown",
        id: "methodDropdown",
        bind: "activeRequest.method",
        items: METHODS,
        value: "GET",
        width: 120,
        marginY: 0
      },
      {
        type: "input",
        id: "urlInput",
        bind: "activeRequest.url",
        // A field of the bar's height shows no label above it: the hint names it instead.
        label: "URL",
        hintText: "Enter a URL, e.g. https://api.example.com/items",
        height: 40,
        submitCommand: "core.request.send",
        marginY: 0
      },
      {
        type: "button",
        id: "sendButton",
        text: "Send",
        command: "core.request.send",
        background: "#4f46e5",
        foreground: "#ffffff",
        height: 40,
        width: 96,
        marginX: 0
      }
    ]
  };
}

function requestNameRow() {
  return {
    type: "row",
    id: "requestComposerNameRow",
    wrap: false,
    gap: 8,
    align: "center",
    children: [
      {
        type: "input",
        id: "requestNameInput",
        bind: "activeRequest.name",
        label: "Request name",
        hintText: "Request name",
        height: 40,
        marginY: 0
      },
      {
        type: "button",
        id: "saveRequestToCollectionButton",
        text: "Save to Collection",
        command: "core.request.saveToCollection",
        height: 40,
        width: 180,
        marginX: 0
      }
    ]
  };
}

function requestEditors() {
  return [
    { type: "headersEditor", id: "headersEditor" },
    { type: "bodyEditor", id: "bodyEditor" },
    { type: "responseViewer", id: "responseViewer" }
  ];
}

module.exports = {
  manifest: {
    id: "core-request-composer",
    name: "Request Composer",
    version: "1.0.0",
    // Early, so that plugins placing controls beside the request bar find it.
    priority: 10,
    permissions: ["ui.transform"]
  },
  transformApp: function (app, api) {
    // Another plugin may have placed its own composer already: keep one of each id.
    if (!api.ui.findById(app, "mainPanel") || api.ui.findById(app, "requestTopBar")) {
      return app;
    }
    var nodes = [requestTabStrip(), requestTopBar(), requestNameRow()].concat(requestEditors());
    for (var i = 0; i < nodes.length; i++) {
      api.ui.append(app, "mainPanel", nodes[i]);
    }
    return app;
  }
};
