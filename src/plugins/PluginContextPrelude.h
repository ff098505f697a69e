#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

// The JavaScript shared by every script that hands plugin code a context: function declarations
// only, meant to be pasted inside the function that a script opens (never at global scope, so
// nothing of it outlives the run). `module` below is the plugin's module object; its
// `exports.manifest` is read when a builder is called.
//
//   __isPlainObject(value)            an object that is neither null nor a list
//   __isThenable(value)               a promise or anything with a then function
//   __jsonText(value)                 JSON.stringify with a depth bound (boundedJsonTextFunction)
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
//   __createPluginBus, __createUiSelectorApi, __runPluginCommand
//                                     the command context (PluginCommandContextPrelude.h)
//
// Builders start each action map with its fixed members ({__action, pluginId} and, for
// Bluetooth, operation and deviceId before pluginId) and copy every own member of `options`
// over them. pluginId is options.pluginId, else the manifest id, else "plugin".
std::string_view pluginContextPrelude();

// Compiling the prelude costs far more than running a small transform, so the plugin worker
// keeps it: its module cache holds the helpers under this key (not a possible plugin id), and
// scripts then declare the same names from there.
inline constexpr std::string_view pluginContextModuleKey = "#plugin-context";
// The module source that exports the helpers, frozen, for ensurePluginCommandModuleOffUi.
std::string pluginContextModuleSource();

// What a script that reads the helpers from the module cache throws when they are not there.
inline constexpr std::string_view pluginContextHelpersMissingText =
    "Plugin context helpers are not loaded";

enum class PluginContextHelpers
{
    // The prelude itself is part of the script (runtimes without a module cache).
    Embedded,
    // The script takes the helpers from the worker's module cache, which must hold them; it
    // throws pluginContextHelpersMissingText otherwise.
    FromModuleCache,
};
// The text that gives a script the prelude's names, to paste where the prelude would go.
std::string pluginContextHelpers(PluginContextHelpers how);

} // namespace ostrevan
