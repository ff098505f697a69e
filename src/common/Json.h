#pragma once

#include "common/Failure.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The JSON type's members are compiled once, in Json.cpp, instead of again in every file that
// uses them.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace ostrevan {

// Insertion order is part of every file format and of what plugin code sees.
using Json = nlohmann::ordered_json;

// A member that is present but holds the wrong type. The message names the field.
class JsonTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Typed readers: missing and null both mean "use the default"; any other wrong type throws a
// JsonTypeError that names `where` and the key. `object` itself must be an object (or null).
std::string readText(const Json &object, std::string_view key, std::string fallback,
                     std::string_view where);
std::optional<std::string> readOptionalText(const Json &object, std::string_view key,
                                            std::string_view where);
bool readBool(const Json &object, std::string_view key, bool fallback, std::string_view where);
std::int64_t readInteger(const Json &object, std::string_view key, std::int64_t fallback,
                         std::string_view where);
std::optional<std::int64_t> readOptionalInteger(const Json &object, std::string_view key,
                                                std::string_view where);
// An object member, or an empty object when missing or null. The member itself, not a copy: it
// lives as long as `object` (so a temporary `object` is refused).
const Json &readObject(const Json &object, std::string_view key, std::string_view where);
const Json &readObject(Json &&object, std::string_view key, std::string_view where) = delete;
// A list member, or an empty list when missing or null; the member itself, as for readObject.
const Json &readArray(const Json &object, std::string_view key, std::string_view where);
const Json &readArray(Json &&object, std::string_view key, std::string_view where) = delete;

// The member, or nullptr when `object` is not an object or lacks the key. Safe on const Json,
// where operator[] is undefined behaviour for a missing key.
const Json *findMember(const Json &object, std::string_view key);

// Makes room for `count` more members of a map. The vector beneath a map holds pairs with a const
// key, so it copies its members, values and all, whenever it grows; this moves the values into
// the larger room instead (a map such as plugin data holds texts of megabytes).
void reserveMembers(Json::object_t &members, std::size_t count);

// Throws JsonTypeError unless `value` is an object; `where` names it.
const Json &requireObject(const Json &value, std::string_view where);

// A value's text form: a text as it is, a number or boolean as its JSON text; nullopt for
// anything else (null, maps, lists).
std::optional<std::string> textFormOf(const Json &value);

// Lenient readers for maps that plugins hand in: they never throw.
// Text: strings as they are, numbers and booleans as their JSON text, anything else the fallback.
std::string lenientText(const Json &object, std::string_view key, std::string fallback = {});
// Flag: booleans; the texts "true"/"false" (any case, trimmed); non-zero numbers; else fallback.
bool lenientFlag(const Json &object, std::string_view key, bool fallback = false);
// Integer: integral numbers, floating numbers rounded towards zero, decimal texts; else fallback.
std::int64_t lenientInteger(const Json &object, std::string_view key, std::int64_t fallback = 0);
// Texts of a list member (elements converted as by lenientText, null elements skipped); a single
// text counts as a one-element list; anything else gives an empty list.
std::vector<std::string> lenientTextList(const Json &object, std::string_view key);

// The JSON type as the user would name it ("text", "number", "map", ...), for messages.
std::string jsonTypeName(const Json &value);

// Response bodies may carry invalid UTF-8; replacing it keeps a save from failing half-way.
// indent < 0 gives compact text.
std::string dumpJson(const Json &value, int indent = -1);
// The compact JSON text of the map that putting the members of each map of `layers` into one
// map, one layer after another, would give: each key in the place where it first comes, with the
// value of the last layer that has it. A layer that is no map adds nothing. Written from the
// layers where they are, in time linear in their sizes (a map finds a key by looking at every
// member, so putting thousands one by one takes quadratic time).
std::string layeredMembersJsonText(std::initializer_list<const Json *> layers);

// The length in bytes of dumpJson(value) (compact), counted without writing the text. Counting
// stops once the length passes `stopAfter`: a result above it only says the text is longer.
std::size_t jsonTextLength(const Json &value, std::size_t stopAfter = SIZE_MAX);
// The same for dumpJson(value, indent).
std::size_t indentedJsonTextLength(const Json &value, int indent, std::size_t stopAfter = SIZE_MAX);
// The length in bytes of the JSON text of a text (a map key, for example), quotes included.
std::size_t jsonTextLengthOfText(std::string_view text);
// Whether `json` is the JSON text of `text` as dumpJson writes it, found without writing it.
// False for a text that is not UTF-8 (its JSON text replaces what is not).
bool isJsonTextOf(std::string_view json, std::string_view text);

// How deeply a JSON text from outside may nest (lists and maps inside one another). Values are
// copied and written by recursion, so a deeper text could overflow the stack; it is refused
// before anything is built.
inline constexpr int jsonDepthLimit = 512;

// The system's own files (the state file, the preferences) hold values that arrived within
// jsonDepthLimit a few levels deeper (inside workspace tabs or the plugin bus): they are read
// with room for that, so whatever was saved reads back.
inline constexpr int storedFileDepthLimit = 2 * jsonDepthLimit;

// A JSON text that nests deeper than the limit its reader allows.
class JsonDepthError : public Failure
{
public:
    using Failure::Failure;
};

// Whether the text nests lists and maps more than `maxDepth` deep. Linear, and exact for valid
// JSON; text inside strings does not count.
bool jsonNestsDeeperThan(std::string_view text, int maxDepth);

// Parses JSON text; throws Failure with a readable message on malformed text, and JsonDepthError
// ("... is nested too deeply ...") when it nests deeper than `maxDepth`.
Json parseJson(std::string_view text, int maxDepth = jsonDepthLimit);
// Parses JSON text; nullopt on malformed text and on text nested deeper than `maxDepth`.
std::optional<Json> tryParseJson(std::string_view text, int maxDepth = jsonDepthLimit);

} // namespace ostrevan
