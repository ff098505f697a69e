
// Small readers for the command context. "Present" means neither undefined nor null.
function __isPresent(value) {
  return value !== undefined && value !== null;
}
function __hasOwn(object, key) {
  return object !== null && typeof object === 'object' &&
    Object.prototype.hasOwnProperty.call(object, key);
}
function __textOrEmpty(value) {
  return __isPresent(value) ? String(value) : '';
}
// The first argument that is present and not the empty text.
function __firstSet() {
  for (var i = 0; i < arguments.length; i++) {
    if (__isPresent(arguments[i]) && arguments[i] !== '') return arguments[i];
  }
  return undefined;
}
