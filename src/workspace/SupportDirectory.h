#pragma once

#include <QString>

namespace ostrevan {

// The directory every file of the system lives in. OSTREVAN_SUPPORT_DIR, when set and not blank
// after trimming, names it; it is then created with its parents when missing, and a failure to
// create it throws Failure. Otherwise it is the platform's application-support directory, which
// is not created here.
QString appSupportDirectory();

// Where the system's own data files go: the support directory, or the platform's documents
// directory when the support directory cannot be had. Neither is created here. Throws Failure
// when neither can be used.
QString appDataDirectory();

} // namespace ostrevan
