#pragma once

#include <string_view>

namespace ostrevan {

// The JavaScript shared by every script that hands plugin code a context: function declarations
// only, meant to be pasted inside the function that a script opens (never at global scope, so
// nothing of it outlives the run). `module` below is the plugin's module object; its
// `exports.manifest` is read when a builder is called.
//
//   __isPlainObject(value)            an object that is neither null nor a list
//   __isThenable(value)               a promise or anything with a then function
//   __createMediaBuilders(module)     requestCamera, requestMicrophone, startAudioRecording,
//                                     stopAudioRecording (options) -> "media.*" action maps;
//                                     cameraPreviewNode(id, options) -> a cameraPreview node
//   __createBluetoothBuilders(module) requestPermissions, status, scan, stopScan, read, write
//                                     (options); connect, disconnect, discoverServices
//                                     (deviceId, options) -> "bluetooth.run" action maps
//   __createUiTreeHelpers(module)     findById, remove, replace, append, prepend, insertAfter,
//                                     insertBefore, setProps, insertAtIndex, replaceAtIndex,
//                                     wrap, unwrap over a node tree (`layout`, then `children`)
//
// Builders start each action map with its fixed members ({__action, pluginId} and, for
// Bluetooth, operation and deviceId before pluginId) and copy every own member of `options`
// over them. pluginId is options.pluginId, else the manifest id, else "plugin".
std::string_view pluginContextPrelude();

} // namespace ostrevan
