
// __jsonText(value): JSON.stringify for the values that plugin code hands back, bounded in
// depth. The engine calls the replacer depth first, with the holder of each member as
// `this`: the holders still on `path` are the ancestors of the member. The path is an
// object without a prototype, so no setter that plugin code put on Array or Object takes
// part in the check. The host puts the depth limit in place of __JSON_DEPTH_LIMIT__.
var __jsonText = (function (stringify, createObject) {
  return function (value) {
    var path = createObject(null);
    var depth = 0;
    return stringify(value, function (key, member) {
      while (depth > 0 && path[depth - 1] !== this) depth--;
      if (member !== null && typeof member === 'object') {
        if (depth >= __JSON_DEPTH_LIMIT__) {
          throw "The plugin's result is nested too deeply (more than __JSON_DEPTH_LIMIT__ levels).";
        }
        path[depth++] = member;
      }
      return member;
    });
  };
})(JSON.stringify, Object.create);
