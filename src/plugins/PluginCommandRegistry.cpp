#include "plugins/PluginCommandRegistry.h"

#include "plugins/PluginStore.h"

#include "common/Failure.h"
#include "common/LogRedaction.h"
#include "common/Text.h"
#include "plugins/PluginScriptEvaluation.h"
#include "plugins/PluginScriptText.h"

#include <QRegularExpression>
#include <QString>


// The command table that plugins declare.

namespace ostrevan {
namespace {

// The registration script: the plugin's source runs in a function scope of its own (its
// top-level declarations would otherwise clash with those of its previous registration in the
// worker's long-lived runtime), and the script's value is the JSON list of the names declared in
// module.exports.commands.
std::string commandNamesScript(const std::string &source)
{
    return moduleScopeScript(
        source, "const declared = module.exports.commands;\n"
                "const result = declared === undefined || declared === null ? {} : declared;\n"
                "return JSON.stringify(Object.keys(Object(result)));");
}

} // namespace

PluginCommandRegistry::PluginCommandRegistry(PluginHostLife lifetime, PluginHostSeams &seams,
                                             PluginStore &store)
    : lifetime(std::move(lifetime)), seams(seams), store(store)
{
}

void PluginCommandRegistry::publishCommands(PluginCommandTable table)
{
    if (lifetime->disposed())
        return;
    publishedCommands = std::move(table);
    Q_EMIT commandsChanged(publishedCommands);
}

void PluginCommandRegistry::removeCommandsOf(const std::string &pluginId)
{
    PluginCommandTable remaining;
    for (const auto &[commandId, command] : publishedCommands) {
        if (command.pluginId != pluginId)
            remaining[commandId] = command;
    }
    publishCommands(std::move(remaining));
}

QCoro::Task<> PluginCommandRegistry::registerAllDeclaredCommands()
{
    const PluginHostLife life = lifetime;
    publishCommands({});
    const PluginList installed = store.installed();
    for (const PluginPackagePtr &package : installed) {
        co_await seams.registerDeclaredCommands(package);
        life->ensureLive();
    }
}

// --- Declared commands ------------------------------------------------------------------------

const QRegularExpression &PluginCommandRegistry::safeCommandIdPattern()
{
    // Anchored to the whole text: "$" alone would also accept a final line feed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9._:-]{1,120}")));
    return pattern;
}

QCoro::Task<> PluginCommandRegistry::registerDeclaredCommands(PluginPackagePtr package)
{
    const PluginHostLife life = lifetime;
    const std::string pluginId = package->id();
    Json names;
    try {
        const std::string result =
            co_await evaluatePluginCommandCodeOffUi(life->scriptWorker(), pluginRealmOf(*package),
                                                     commandNamesScript(package->mainJs()));
        names = parseJson(result);
        if (!names.is_array())
            throw Failure("the declared commands are not a list");
    } catch (const std::exception &error) {
        safeDebugPrint("Command registration failed: " + failureText(error));
        co_return;
    }
    if (life->destroyed())
        co_return;

    // Copied now, when the answer is in: registrations published meanwhile are kept.
    PluginCommandTable table = commands();
    for (const Json &name : names) {
        const std::string id =
            trimmedText(name.is_string() ? name.get<std::string>() : dumpJson(name));
        if (!safeCommandIdPattern().match(QString::fromStdString(id)).hasMatch()) {
            safeDebugPrint("Skipping unsafe plugin command id: " + id);
            continue;
        }
        table[id] = PluginCommand{id, pluginId};
    }
    publishCommands(std::move(table));
}

} // namespace ostrevan
