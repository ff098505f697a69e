// The JSON forms of the Bluetooth service: devices, services, byte forms, and the conversion of
// the values plugins write.
#include "devices/BluetoothPluginService.h"

#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdio>
#include <limits>

namespace ostrevan {
namespace {

constexpr const char *unsupportedValueText =
    "Unsupported Bluetooth write value. Use bytes, hex, base64, or text.";

Json optionalJson(const auto &value)
{
    if (!value)
        return nullptr;
    return Json(*value);
}

// Enough of a hostile value to recognise it in a message.
std::string shownValue(const Json &value)
{
    std::string text = valueText(value);
    if (text.size() > 40) {
        text.resize(40);
        // Do not leave half a UTF-8 sequence behind.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
            text.pop_back();
        text += "...";
    }
    return text;
}

std::optional<std::int64_t> integerFromText(const std::string &raw)
{
    const std::string text = trimmedText(raw);
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at == text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range holds the most negative integer.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10)
            throw Failure("Bluetooth byte value is out of range: " + text);
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            throw Failure("Bluetooth byte value is out of range: " + text);
        value = -value;
    }
    return value;
}

std::int64_t integerOfElement(const Json &element)
{
    if (element.is_number_unsigned()) {
        const auto value = element.get<std::uint64_t>();
        return static_cast<std::int64_t>(value & 0xFF);
    }
    if (element.is_number_integer())
        return element.get<std::int64_t>();
    if (element.is_number_float()) {
        const double value = std::trunc(element.get<double>());
        // Only whole numbers a 64-bit integer holds convert; beyond them the low bits are noise.
        if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18)
            throw Failure("Bluetooth byte value is out of range: " + shownValue(element));
        return static_cast<std::int64_t>(value);
    }
    if (element.is_string()) {
        if (std::optional<std::int64_t> value = integerFromText(element.get<std::string>()))
            return *value;
    }
    throw Failure("Bluetooth byte value is not an integer: " + shownValue(element));
}

int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string BluetoothPluginService::enumName(BleAvailability availability)
{
    switch (availability) {
    case BleAvailability::unknown:
        return "unknown";
    case BleAvailability::resetting:
        return "resetting";
    case BleAvailability::unsupported:
        return "unsupported";
    case BleAvailability::unauthorized:
        return "unauthorized";
    case BleAvailability::poweredOff:
        return "poweredOff";
    case BleAvailability::poweredOn:
        return "poweredOn";
    }
    return "unknown";
}

std::string BluetoothPluginService::companyIdHex(std::int64_t companyId)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%llx",
                  static_cast<unsigned long long>(static_cast<std::uint64_t>(companyId)));
    return std::string("0x0") + digits;
}

std::string BluetoothPluginService::hexOf(const BleBytes &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

std::string BluetoothPluginService::base64Of(const BleBytes &bytes)
{
    const QByteArray raw(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    return raw.toBase64().toStdString();
}

std::string BluetoothPluginService::textOf(const BleBytes &bytes)
{
    // Malformed sequences become U+FFFD.
    return QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
        .toStdString();
}

Json BluetoothPluginService::byteListOf(const BleBytes &bytes)
{
    Json list = Json::array();
    for (std::uint8_t byte : bytes)
        list.push_back(int(byte));
    return list;
}

Json BluetoothPluginService::deviceToJson(const BleDeviceRecord &record) const
{
    Json manufacturerData = Json::array();
    for (const auto &[companyId, payload] : record.manufacturerDataList) {
        Json entry = Json::object();
        entry["companyId"] = companyId;
        entry["companyIdHex"] = companyIdHex(companyId);
        entry["payload"] = hexOf(payload);
        manufacturerData.push_back(std::move(entry));
    }
    Json serviceData = Json::object();
    for (const auto &[uuid, data] : record.serviceData)
        serviceData[uuid] = hexOf(data);

    Json json = Json::object();
    json["deviceId"] = record.deviceId;
    json["name"] = optionalJson(record.name);
    json["rawName"] = optionalJson(record.rawName);
    json["rssi"] = optionalJson(record.rssi);
    json["paired"] = optionalJson(record.paired);
    json["services"] = record.services;
    json["isSystemDevice"] = optionalJson(record.isSystemDevice);
    const auto state = connectionStates.find(record.deviceId);
    json["connectionState"] = state == connectionStates.end() ? Json(nullptr) : Json(state->second);
    const auto error = connectionErrors.find(record.deviceId);
    json["lastConnectionError"] =
        error == connectionErrors.end() ? Json(nullptr) : optionalJson(error->second);
    json["timestamp"] = optionalJson(record.timestamp);
    json["manufacturerDataList"] = std::move(manufacturerData);
    json["serviceData"] = std::move(serviceData);
    return json;
}

Json BluetoothPluginService::devicesJson() const
{
    Json list = Json::array();
    for (const std::string &id : deviceOrder)
        list.push_back(deviceToJson(devices.at(id)));
    return list;
}

Json BluetoothPluginService::serviceToJson(const BleService &service)
{
    Json characteristics = Json::array();
    for (const BleCharacteristic &characteristic : service.characteristics) {
        Json descriptors = Json::array();
        for (const std::string &uuid : characteristic.descriptors)
            descriptors.push_back(Json{{"uuid", uuid}});
        Json entry = Json::object();
        entry["uuid"] = characteristic.uuid;
        entry["properties"] = characteristic.properties;
        entry["descriptors"] = std::move(descriptors);
        characteristics.push_back(std::move(entry));
    }
    Json json = Json::object();
    json["uuid"] = service.uuid;
    json["characteristics"] = std::move(characteristics);
    return json;
}

BleBytes BluetoothPluginService::bytesFromByteList(const Json &list)
{
    BleBytes bytes;
    bytes.reserve(list.size());
    for (const Json &element : list)
        bytes.push_back(static_cast<std::uint8_t>(integerOfElement(element) & 0xFF));
    return bytes;
}

BleBytes BluetoothPluginService::bytesFromHex(const std::string &text)
{
    std::string digits;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            digits.push_back(c);
    }
    if (digits.size() % 2 != 0)
        throw Failure("Hex payload must contain an even number of digits.");
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    BleBytes bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(value(digits[i]) * 16 + value(digits[i + 1])));
    return bytes;
}

BleBytes BluetoothPluginService::bytesFromBase64(const std::string &text)
{
    // Standard Base64 with its fill characters, nothing else: a value that only looks like
    // Base64 must not be written to a device as some other bytes.
    const auto invalid = [] { return Failure("Base64 payload is not valid Base64."); };
    if (text.size() % 4 != 0)
        throw invalid();
    std::size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=')
        ++fill;
    BleBytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - fill; ++i) {
        const int digit = base64Digit(text[i]);
        if (digit < 0)
            throw invalid();
        group = (group << 6) | std::uint32_t(digit);
        if (++count == 4) {
            bytes.push_back(std::uint8_t(group >> 16));
            bytes.push_back(std::uint8_t(group >> 8));
            bytes.push_back(std::uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        if (group & 0x0F)
            throw invalid();
        bytes.push_back(std::uint8_t(group >> 4));
    } else if (count == 3) {
        if (group & 0x03)
            throw invalid();
        bytes.push_back(std::uint8_t(group >> 10));
        bytes.push_back(std::uint8_t(group >> 2));
    } else if (count != 0) {
        throw invalid();
    }
    return bytes;
}

BleBytes BluetoothPluginService::bytesFromPluginValue(const Json &value)
{
    const auto utf8 = [](const std::string &text) { return BleBytes(text.begin(), text.end()); };
    if (value.is_array())
        return bytesFromByteList(value);
    if (value.is_object()) {
        const Json *bytes = findMember(value, "bytes");
        if (bytes && bytes->is_array())
            return bytesFromByteList(*bytes);
        if (const Json *hex = findMember(value, "hex"); hex && !hex->is_null())
            return bytesFromHex(valueText(*hex));
        if (const Json *base64 = findMember(value, "base64"); base64 && !base64->is_null())
            return bytesFromBase64(valueText(*base64));
        if (const Json *text = findMember(value, "text"); text && !text->is_null())
            return utf8(valueText(*text));
        throw Failure(unsupportedValueText);
    }
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        const std::string trimmed = trimmedText(text);
        if (trimmed.starts_with("hex:"))
            return bytesFromHex(trimmed.substr(4));
        if (trimmed.starts_with("base64:"))
            return bytesFromBase64(trimmedText(trimmed.substr(7)));
        return utf8(text);
    }
    throw Failure(unsupportedValueText);
}

} // namespace ostrevan
