#pragma once

#include <QMetaType>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The messages between the plugin host and its worker process, over the worker's standard input
// and output. Each message is a frame: one kind byte, then its fields, every text as an 8-byte
// little-endian length and its bytes, every integer as 8 little-endian bytes.
namespace ostrevan {

// A reply of the worker to one request.
struct PluginWorkerReply
{
    std::int64_t id = 0;
    bool ok = false;
    std::string result;
    std::string error;
    std::string stackTrace;
};

enum class PluginWorkerFrameKind : char
{
    // Worker -> host, once, first: the runtime exists and requests are served from now on.
    Announcement = 'A',
    // Worker -> host, instead of the announcement: `text` says why the runtime cannot be made.
    StartFailure = 'F',
    // Host -> worker: `id`, the realm (`name`, `version`) and the script in `text`.
    Request = 'R',
    // Worker -> host: `reply`.
    Reply = 'Y',
    // Worker -> host: the request `id` is being evaluated now. Requests not begun when a worker
    // ends can go to the next worker unharmed.
    Begun = 'B',
    // Host -> worker: a JSON text (`text`) that later scripts read under `name`; it replaces
    // what was held under that name.
    SharedText = 'S',
    // Host -> worker: as SharedText, for a text that later scripts read as a string of their
    // own (`text` is the string's UTF-8, not JSON): a response body crosses as it is held.
    SharedString = 'T',
    // Host -> worker: from now on `name` holds the text held under `text` (another name), so
    // one text read under several names crosses once.
    SharedTextAlias = 'C',
    // Host -> worker: one step of a chain of scripts over a JSON map held as a shared text under
    // `slot`: as a Request, and the last line of a successful result that is a JSON map
    // replaces what the slot holds; the reply then carries the result up to that line, which
    // is left empty (the result ends with a line break). With no script (`text` empty) the
    // reply carries the text the slot holds, and the slot is dropped. A step whose slot holds
    // nothing fails with kPluginChainSlotGoneText.
    ChainStep = 'K',
};

inline constexpr const char *kPluginChainSlotGoneText =
    "The text that the chained scripts pass on is gone.";

struct PluginWorkerFrame
{
    PluginWorkerFrameKind kind = PluginWorkerFrameKind::Announcement;
    std::int64_t id = 0;
    std::string name;
    std::string version;
    std::string slot;
    std::string text;
    PluginWorkerReply reply;
};

std::string encodePluginWorkerAnnouncement();
std::string encodePluginWorkerStartFailure(std::string_view error);
std::string encodePluginWorkerRequest(std::int64_t id, std::string_view realmName,
                                      std::string_view realmVersion, std::string_view code);
std::string encodePluginWorkerChainStep(std::int64_t id, std::string_view realmName,
                                        std::string_view realmVersion, std::string_view slot,
                                        std::string_view code);
std::string encodePluginWorkerReply(const PluginWorkerReply &reply);
std::string encodePluginWorkerBegun(std::int64_t id);
std::string encodePluginWorkerSharedText(std::string_view name, std::string_view text);
// That frame up to the text itself, which follows it: a large text is written as it is. With
// `asString`, the SharedString frame.
std::string encodePluginWorkerSharedTextHead(std::string_view name, std::size_t textSize,
                                             bool asString = false);
std::string encodePluginWorkerSharedTextAlias(std::string_view name, std::string_view heldUnder);

// Collects the bytes of a stream and hands out the frames that are complete.
class PluginWorkerFrameReader
{
public:
    void append(std::string_view bytes) { buffer.append(bytes); }
    // The next complete frame, removed from the buffer; none while it is incomplete. Throws
    // Failure on a frame of an unknown kind.
    std::optional<PluginWorkerFrame> next();

private:
    std::string buffer;
    std::size_t consumed = 0;
};

} // namespace ostrevan

Q_DECLARE_METATYPE(ostrevan::PluginWorkerReply)
