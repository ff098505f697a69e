#pragma once

#include <string>
#include <string_view>

namespace ostrevan {

// Turns the text a model answered with into a single-file plugin source the plugin runtime can
// run: no Markdown fence, no prose or JSON wrapper around the module, the requested placement
// written in literally, spellings the runtime does not know replaced, no async/await, and a
// manifest when the source has none. Clean-up never fails: what it cannot read is left as text.
class GeneratedPluginSource
{
public:
    // The trimmed text without an opening fence (three backticks, a language tag, white space)
    // and a closing fence at its very end, trimmed again.
    static std::string stripMarkdownCodeFence(std::string_view text);

    // The whole clean-up of a source for `placementId`, ending with the manifest for `name`.
    static std::string sanitizeGeneratedPluginSource(std::string_view source,
                                                      std::string_view placementId,
                                                      std::string_view name);

    // The source unchanged when it names a `manifest:` anywhere; else with a manifest whose id is
    // "generated-<slug of the name>-<epoch milliseconds>" inserted at the start of the exported
    // object literal (unchanged when the export is not one).
    static std::string ensureGeneratedPluginManifest(std::string_view source,
                                                      std::string_view name);
};

} // namespace ostrevan
