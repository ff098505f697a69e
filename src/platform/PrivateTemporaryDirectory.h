#pragma once

#include <QString>

namespace ostrevan {

// A temporary directory only this user can enter: "ostrevan-<user id>" in the system's
// temporary directory, created with mode 0700. Before it is used it must be a real directory
// (not a link), owned by this user and closed to everyone else; one that another user planted
// or opened is refused, so nothing written there can be redirected or read by another account.
// Throws Failure naming the directory when it cannot be had.
QString privateTemporaryDirectory();

} // namespace ostrevan
