
// The helpers every plugin script runs with. Ids compare with ===: a number never matches
// its text. Searches go through a node's `layout` and its `children` list, depth first.
function __isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
function __isThenable(value) {
  return value !== null && (typeof value === 'object' || typeof value === 'function') &&
    typeof value.then === 'function';
}
// The JSON text of a transform's result `next`, written by `write`, in which every member of
// `given` (a list of [key, object]) that `next` still holds as that very object is null, after
// a line that lists those keys as {"given": [...]}: the host holds them already and puts its
// own copies back, so the plugin data and responses of the context, megabytes at times, do not
// travel back once per plugin. Only data members that can be set back are left out; when none
// is, the text alone. A JSON text has no line break of its own.
var __withGivenContext = (function (define, describe) {
  return function (next, given, write) {
    if (!__isPlainObject(next) || next.toJSON !== undefined) return write(next);
    var keys = [];
    var saved = [];
    for (var index = 0; index < given.length; index++) {
      var object = given[index][1];
      if (object === null || typeof object !== 'object') continue;
      var descriptor = describe(next, given[index][0]);
      if (!descriptor || !descriptor.configurable || !('value' in descriptor) ||
          descriptor.value !== object) continue;
      keys[keys.length] = given[index][0];
      saved[saved.length] = descriptor;
    }
    if (keys.length === 0) return write(next);
    var text;
    var swapped = 0;
    try {
      for (; swapped < keys.length; swapped++) {
        define(next, keys[swapped],
               { value: null, writable: true, enumerable: saved[swapped].enumerable, configurable: true });
      }
      text = write(next);
    } finally {
      for (var back = 0; back < swapped; back++) define(next, keys[back], saved[back]);
    }
    return __jsonText({ given: keys }) + '\n' + text;
  };
})(Object.defineProperty, Object.getOwnPropertyDescriptor);
function __pluginManifestOf(module) {
  var exported = module && module.exports;
  var manifest = exported && exported.manifest;
  return __isPlainObject(manifest) ? manifest : {};
}
function __copyOptionsOver(fixed, options) {
  if (options !== null && typeof options === 'object') {
    Object.keys(options).forEach(function (key) { fixed[key] = options[key]; });
  }
  return fixed;
}
function __builderPluginId(module, options) {
  if (options !== null && typeof options === 'object' && options.pluginId) return options.pluginId;
  return __pluginManifestOf(module).id || 'plugin';
}
function __createMediaBuilders(module) {
  var builder = function (name) {
    return function (options) {
      return __copyOptionsOver({ __action: name, pluginId: __builderPluginId(module, options) },
        options);
    };
  };
  return {
    requestCamera: builder('media.requestCamera'),
    requestMicrophone: builder('media.requestMicrophone'),
    startAudioRecording: builder('media.startAudioRecording'),
    stopAudioRecording: builder('media.stopAudioRecording'),
    cameraPreviewNode: function (id, options) {
      return __copyOptionsOver({
        type: 'cameraPreview', id: id || 'pluginCameraPreview', height: 320, autoplay: false,
        facingMode: 'user'
      }, options);
    }
  };
}
function __createBluetoothBuilders(module) {
  var builder = function (operation) {
    return function (options) {
      return __copyOptionsOver({
        __action: 'bluetooth.run', operation: operation,
        pluginId: __builderPluginId(module, options)
      }, options);
    };
  };
  var deviceBuilder = function (operation) {
    return function (deviceId, options) {
      return __copyOptionsOver({
        __action: 'bluetooth.run', operation: operation, deviceId: deviceId,
        pluginId: __builderPluginId(module, options)
      }, options);
    };
  };
  return {
    requestPermissions: builder('requestPermissions'),
    status: builder('status'),
    scan: builder('scan'),
    stopScan: builder('stopScan'),
    connect: deviceBuilder('connect'),
    disconnect: deviceBuilder('disconnect'),
    discoverServices: deviceBuilder('discoverServices'),
    read: builder('read'),
    write: builder('write')
  };
}
function __createUiTreeHelpers(module) {
  var isNode = function (value) { return value !== null && typeof value === 'object'; };
  var findById = function (node, id) {
    if (!isNode(node)) return null;
    if (node.id === id) return node;
    var inLayout = findById(node.layout, id);
    if (inLayout) return inLayout;
    if (Array.isArray(node.children)) {
      for (var i = 0; i < node.children.length; i++) {
        var found = findById(node.children[i], id);
        if (found) return found;
      }
    }
    return null;
  };
  var remove = function (node, id) {
    if (!isNode(node)) return false;
    if (isNode(node.layout)) {
      if (node.layout.id === id) { node.layout = { type: 'hidden' }; return true; }
      if (remove(node.layout, id)) return true;
    }
    if (!Array.isArray(node.children)) return false;
    var removed = false;
    for (var i = node.children.length - 1; i >= 0; i--) {
      if (isNode(node.children[i]) && node.children[i].id === id) {
        node.children.splice(i, 1);
        removed = true;
      }
    }
    if (removed) return true;
    for (var j = 0; j < node.children.length; j++) {
      if (remove(node.children[j], id)) return true;
    }
    return false;
  };
  var replace = function (node, id, replacement) {
    if (!isNode(node)) return false;
    if (isNode(node.layout)) {
      if (node.layout.id === id) { node.layout = replacement; return true; }
      if (replace(node.layout, id, replacement)) return true;
    }
    if (!Array.isArray(node.children)) return false;
    for (var i = 0; i < node.children.length; i++) {
      if (isNode(node.children[i]) && node.children[i].id === id) {
        node.children[i] = replacement;
        return true;
      }
    }
    for (var j = 0; j < node.children.length; j++) {
      if (replace(node.children[j], id, replacement)) return true;
    }
    return false;
  };
  // Children added to the right panel carry the plugin that made them, for their accordion.
  var annotate = function (parentId, child) {
    if (parentId !== 'rightPanel' || !__isPlainObject(child)) return child;
    var manifest = __pluginManifestOf(module);
    if (!child.pluginId) child.pluginId = manifest.id || '';
    if (!child.pluginName) child.pluginName = manifest.name || child.pluginId || '';
    return child;
  };
  var childrenOf = function (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    return parent.children;
  };
  var append = function (root, parentId, child) {
    var parent = findById(root, parentId);
    if (!parent) return false;
    childrenOf(parent).push(annotate(parentId, child));
    return true;
  };
  var prepend = function (root, parentId, child) {
    var parent = findById(root, parentId);
    if (!parent) return false;
    childrenOf(parent).unshift(annotate(parentId, child));
    return true;
  };
  // Children lists first, then the node's layout.
  var insertBeside = function (node, id, child, offset) {
    if (!isNode(node)) return false;
    if (Array.isArray(node.children)) {
      for (var i = 0; i < node.children.length; i++) {
        var element = node.children[i];
        if (isNode(element) && element.id === id) {
          node.children.splice(i + offset, 0, child);
          return true;
        }
        if (insertBeside(element, id, child, offset)) return true;
      }
    }
    return insertBeside(node.layout, id, child, offset);
  };
  // The node with the id and where it is held: a `layout` member or a children list.
  var locate = function (node, id) {
    if (!isNode(node)) return null;
    if (isNode(node.layout) && node.layout.id === id) return { holder: node, key: 'layout' };
    if (Array.isArray(node.children)) {
      for (var i = 0; i < node.children.length; i++) {
        var element = node.children[i];
        if (isNode(element) && element.id === id) return { holder: node.children, key: i };
        var inside = locate(element, id);
        if (inside) return inside;
      }
    }
    return locate(node.layout, id);
  };
  return {
    findById: findById,
    remove: remove,
    replace: replace,
    append: append,
    prepend: prepend,
    insertAfter: function (root, targetId, child) { return insertBeside(root, targetId, child, 1); },
    insertBefore: function (root, targetId, child) { return insertBeside(root, targetId, child, 0); },
    setProps: function (root, id, props) {
      var node = findById(root, id);
      if (!node) return false;
      __copyOptionsOver(node, props);
      return true;
    },
    insertAtIndex: function (root, parentId, index, child) {
      var parent = findById(root, parentId);
      if (!parent) return false;
      var children = childrenOf(parent);
      var at = Math.trunc(Number(index));
      if (!(at > 0)) at = 0;
      if (at > children.length) at = children.length;
      children.splice(at, 0, child);
      return true;
    },
    replaceAtIndex: function (root, parentId, index, child) {
      var parent = findById(root, parentId);
      if (!parent || !Array.isArray(parent.children)) return false;
      if (!Number.isInteger(index) || index < 0 || index >= parent.children.length) return false;
      parent.children[index] = child;
      return true;
    },
    wrap: function (root, targetId, wrapper) {
      var hit = locate(root, targetId);
      if (!hit || !isNode(wrapper)) return false;
      childrenOf(wrapper).push(hit.holder[hit.key]);
      if (!wrapper.id) wrapper.id = targetId + 'Wrapper';
      hit.holder[hit.key] = wrapper;
      return true;
    },
    unwrap: function (root, wrapperId) {
      var hit = locate(root, wrapperId);
      if (!hit) return false;
      var wrapper = hit.holder[hit.key];
      if (!Array.isArray(wrapper.children) || wrapper.children.length === 0) return false;
      hit.holder[hit.key] = wrapper.children[0];
      return true;
    }
  };
}
