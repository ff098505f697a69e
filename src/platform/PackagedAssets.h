#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace ostrevan {

// The program's packaged read-only assets: the files under assets/ in the source tree, built
// into the program as Qt resources. An asset is named by its key, its path below the asset root
// with "/" separators ("critical plugins/composer.js").

// Every asset key, in listing order.
QStringList packagedAssetKeys();
// The asset's content as UTF-8 text; fails when it cannot be read or is not UTF-8.
std::string loadPackagedAssetText(const QString &key);

// Serves the assets from the folder `root` instead of the resources; an empty root restores the
// resources. For tests.
void setPackagedAssetRoot(QString root);

} // namespace ostrevan
