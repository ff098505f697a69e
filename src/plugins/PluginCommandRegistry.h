#pragma once

#include "plugins/PluginCommand.h"
#include "plugins/PluginHostLifetime.h"
#include "plugins/PluginHostSeams.h"
#include "plugins/PluginPackage.h"

#include <QCoroTask>
#include <QObject>

QT_FORWARD_DECLARE_CLASS(QRegularExpression)

namespace ostrevan {

class PluginStore;

// The published command table: the commands that the installed plugins declare in
// module.exports.commands.
class PluginCommandRegistry : public QObject
{
    Q_OBJECT

public:
    PluginCommandRegistry(PluginHostLife lifetime, PluginHostSeams &seams, PluginStore &store);

    const PluginCommandTable &commands() const { return publishedCommands; }

    // Publishes `table` as the command table (not once disposed).
    void publishCommands(PluginCommandTable table);
    // Drops the commands of the plugin with this id.
    void removeCommandsOf(const std::string &pluginId);

    // Command ids that registration and dispatch accept: 1 to 120 letters, digits, ".", "_",
    // ":" or "-".
    static const QRegularExpression &safeCommandIdPattern();
    // Adds the commands that the package declares to the command table.
    QCoro::Task<> registerDeclaredCommands(PluginPackagePtr package);
    // Empties the command table and registers the commands of every installed package, in
    // installation order.
    QCoro::Task<> registerAllDeclaredCommands();

Q_SIGNALS:
    void commandsChanged(const ostrevan::PluginCommandTable &commands);

private:
    PluginHostLife lifetime;
    PluginHostSeams &seams;
    PluginStore &store;
    PluginCommandTable publishedCommands;
};

} // namespace ostrevan
