/*
 * Turns messages into byte frames and a byte stream back into messages, for both ends of the
 * worker's pipes. Each encoder writes a kind byte and then its fields; the frame reader looks at
 * the kind byte and reads the fields in the same order, so an encoder and its case in next() must
 * change together. Frames carry no total length: whether one is complete shows only when its last
 * field could be read, and until then nothing is taken from the buffer.
 */
#include "plugins/PluginWorkerProtocol.h"

#include "common/Failure.h"

namespace ostrevan {
namespace {

// Shifting puts the lowest byte first whatever the byte order of the machine: 258 (0x0102) becomes
// the bytes 2, 1 and six zeros.
void putInteger(std::string &out, std::uint64_t value)
{
    for (int byte = 0; byte < 8; ++byte)
        out += char((value >> (8 * byte)) & 0xff);
}

// With the length in front, the text needs no escaping and may contain line breaks and zero bytes.
void putText(std::string &out, std::string_view text)
{
    putInteger(out, text.size());
    out.append(text);
}

// Reads fields from a buffer at a position; every read says whether the bytes were there.
class FieldCursor
{
public:
    // Keeps a reference to the buffer, which must not change while the cursor reads. The position
    // may be at most the buffer's size, because the reads subtract it from that size without a
    // check.
    FieldCursor(const std::string &buffer, std::size_t position)
        : buffer(buffer), position(position)
    {
    }

    bool integer(std::uint64_t &value)
    {
        if (buffer.size() - position < 8)
            return false;
        value = 0;
        // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended where char
        // is signed and set all the higher bits of the value.
        for (int byte = 0; byte < 8; ++byte)
            value |= std::uint64_t(static_cast<unsigned char>(buffer[position + byte])) << (8 * byte);
        position += 8;
        return true;
    }

    // A nonzero byte reads as true; the encoder writes 1 or 0.
    bool flag(bool &value)
    {
        if (position >= buffer.size())
            return false;
        value = buffer[position] != 0;
        ++position;
        return true;
    }

    bool text(std::string &value)
    {
        std::uint64_t length = 0;
        const std::size_t start = position;
        if (!integer(length))
            return false;
        // Compares the length with what remains instead of adding it to the position, since a huge
        // length could overflow the sum. If the text is not all there, the cursor returns to the
        // start of the length field, so a failed read takes nothing.
        if (buffer.size() - position < length) {
            position = start;
            return false;
        }
        value.assign(buffer, position, length);
        position += length;
        return true;
    }

    std::size_t at() const { return position; }

private:
    const std::string &buffer;
    std::size_t position;
};

} // namespace

std::string encodePluginWorkerAnnouncement()
{
    return std::string(1, char(PluginWorkerFrameKind::Announcement));
}

std::string encodePluginWorkerStartFailure(std::string_view error)
{
    std::string out(1, char(PluginWorkerFrameKind::StartFailure));
    putText(out, error);
    return out;
}

std::string encodePluginWorkerRequest(std::int64_t id, std::string_view realmName,
                                      std::string_view realmVersion, std::string_view code)
{
    std::string out(1, char(PluginWorkerFrameKind::Request));
    // 33 is the size of everything but the texts: 1 kind byte, 8 for the id and three lengths of
    // 8.
    out.reserve(code.size() + realmName.size() + realmVersion.size() + 33);
    // A negative id survives the trip as its bit pattern: -1 crosses as eight 0xff bytes, and
    // next() casts it back.
    putInteger(out, std::uint64_t(id));
    putText(out, realmName);
    putText(out, realmVersion);
    putText(out, code);
    return out;
}

std::string encodePluginWorkerChainStep(std::int64_t id, std::string_view realmName,
                                        std::string_view realmVersion, std::string_view slot,
                                        std::string_view code)
{
    std::string out(1, char(PluginWorkerFrameKind::ChainStep));
    // One length more than a Request, for the slot: 1 + 8 + 4 * 8 = 41.
    out.reserve(code.size() + realmName.size() + realmVersion.size() + slot.size() + 41);
    putInteger(out, std::uint64_t(id));
    putText(out, realmName);
    putText(out, realmVersion);
    putText(out, slot);
    putText(out, code);
    return out;
}

std::string encodePluginWorkerReply(const PluginWorkerReply &reply)
{
    std::string out(1, char(PluginWorkerFrameKind::Reply));
    out.reserve(reply.result.size() + reply.error.size() + reply.stackTrace.size() + 42);
    putInteger(out, std::uint64_t(reply.id));
    out += char(reply.ok ? 1 : 0);
    putText(out, reply.result);
    putText(out, reply.error);
    putText(out, reply.stackTrace);
    return out;
}

std::string encodePluginWorkerBegun(std::int64_t id)
{
    std::string out(1, char(PluginWorkerFrameKind::Begun));
    putInteger(out, std::uint64_t(id));
    return out;
}

std::string encodePluginWorkerSharedText(std::string_view name, std::string_view text)
{
    // Built from the head, so a frame made in one piece has the same bytes as one written in two
    // parts.
    std::string out = encodePluginWorkerSharedTextHead(name, text.size());
    out.append(text);
    return out;
}

// The caller must send exactly `textSize` bytes next, or the reader would take bytes of the
// following frame for text. For the name "a" and a text of 3 bytes the head has 1 + 8 + 1 + 8 = 18
// bytes and the whole frame 21.
std::string encodePluginWorkerSharedTextHead(std::string_view name, std::size_t textSize,
                                             bool asString)
{
    std::string out(1, char(asString ? PluginWorkerFrameKind::SharedString
                                     : PluginWorkerFrameKind::SharedText));
    putText(out, name);
    putInteger(out, textSize);
    return out;
}

// Laid out like a SharedText frame with a name in place of the text, which is why next() decodes
// both in one case.
std::string encodePluginWorkerSharedTextAlias(std::string_view name, std::string_view heldUnder)
{
    std::string out(1, char(PluginWorkerFrameKind::SharedTextAlias));
    putText(out, name);
    putText(out, heldUnder);
    return out;
}

std::optional<PluginWorkerFrame> PluginWorkerFrameReader::next()
{
    // Everything has been handed out, so the buffer starts afresh without moving any bytes.
    if (consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
        return std::nullopt;
    }
    PluginWorkerFrame frame;
    frame.kind = PluginWorkerFrameKind(buffer[consumed]);
    // Decoding starts right after the kind byte. `consumed` stays put until the frame proves
    // complete.
    FieldCursor cursor(buffer, consumed + 1);
    std::uint64_t id = 0;
    bool complete = false;
    switch (frame.kind) {
    case PluginWorkerFrameKind::Announcement:
        complete = true;
        break;
    case PluginWorkerFrameKind::StartFailure:
        complete = cursor.text(frame.text);
        break;
    case PluginWorkerFrameKind::Request:
        // The reads stop at the first field that is not fully there, and their order is that of
        // the encoder.
        complete = cursor.integer(id) && cursor.text(frame.name) && cursor.text(frame.version) &&
                   cursor.text(frame.text);
        frame.id = std::int64_t(id);
        break;
    case PluginWorkerFrameKind::ChainStep:
        complete = cursor.integer(id) && cursor.text(frame.name) && cursor.text(frame.version) &&
                   cursor.text(frame.slot) && cursor.text(frame.text);
        frame.id = std::int64_t(id);
        break;
    case PluginWorkerFrameKind::Reply:
        complete = cursor.integer(id) && cursor.flag(frame.reply.ok) &&
                   cursor.text(frame.reply.result) && cursor.text(frame.reply.error) &&
                   cursor.text(frame.reply.stackTrace);
        frame.reply.id = std::int64_t(id);
        frame.id = frame.reply.id;
        break;
    case PluginWorkerFrameKind::SharedText:
    case PluginWorkerFrameKind::SharedString:
    case PluginWorkerFrameKind::SharedTextAlias:
        complete = cursor.text(frame.name) && cursor.text(frame.text);
        break;
    case PluginWorkerFrameKind::Begun:
        complete = cursor.integer(id);
        frame.id = std::int64_t(id);
        break;
    default:
        // Nothing is consumed here, and with no known layout the start of the next frame cannot be
        // found: calling again would throw again, so the stream is of no further use.
        throw Failure("The plugin worker sent a message of an unknown kind");
    }
    // The partly filled frame is dropped; after the next append() it is decoded again from its
    // kind byte.
    if (!complete)
        return std::nullopt;
    consumed = cursor.at();
    // Dropping what was read only now and then keeps a stream of small frames linear.
    if (consumed > (1 << 20) && consumed * 2 > buffer.size()) {
        // More than half has been read at this point, so fewer bytes move than are dropped: with
        // 1.5 MiB read of 2 MiB, 0.5 MiB moves. The frame holds copies of its texts and is not
        // affected.
        buffer.erase(0, consumed);
        consumed = 0;
    }
    return frame;
}

} // namespace ostrevan
