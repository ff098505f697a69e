#include "devices/PlatformCalendar.h"

#include "common/Clock.h"
#include "common/FileWrites.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformLaunchers.h"
#include "platform/PrivateTemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

namespace ostrevan {
namespace {

using namespace deviceValues;

// The text with every run of CR and LF characters made one space, trimmed.
std::string oneLine(const std::string &text)
{
    std::string line;
    bool inBreak = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!inBreak)
                line += ' ';
            inBreak = true;
        } else {
            line += c;
            inBreak = false;
        }
    }
    return trimmedText(line);
}

std::string joinedLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text;
}

std::string isoOf(const QDateTime &instant, bool utc)
{
    const std::int64_t micros = instant.toMSecsSinceEpoch() * 1000;
    return utc ? isoUtc(micros) : isoLocal(micros);
}

// Writes the file (UTF-8, replacing the last one) readable by this user only.
QString writePrivateFile(const char *name, const std::string &content)
{
    const QString path = PlatformCalendar::tempFile(name);
    replaceFileContent(path, content);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

} // namespace

std::optional<PlatformCalendar::DateValue> PlatformCalendar::dateValue(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    static const QRegularExpression grammar(QStringLiteral(
        R"(^(\d{4})(?:-(\d{2})-(\d{2})|(\d{2})(\d{2}))(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch match = grammar.match(QString::fromStdString(textValue(value)));
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const bool dashed = match.capturedLength(2) > 0;
    const QDate date(number(1), number(dashed ? 2 : 4), number(dashed ? 3 : 5));
    QString fraction = match.captured(9).left(3);
    while (fraction.size() < 3)
        fraction += u'0';
    const QTime time(number(6), number(7), number(8), fraction.toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(10);
    DateValue parsed;
    parsed.hasZone = !zone.isEmpty();
    if (zone.isEmpty()) {
        parsed.instant = QDateTime(date, time);
    } else if (zone == u"Z") {
        parsed.instant = QDateTime(date, time, QTimeZone::utc());
    } else {
        const QString digits = QString(zone.mid(1)).remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (minutes > 59)
            return std::nullopt;
        const int seconds = (zone.front() == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        parsed.instant = QDateTime(date, time, QTimeZone(seconds));
    }
    if (!parsed.instant.isValid())
        return std::nullopt;
    return parsed;
}

std::string PlatformCalendar::icsDate(const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    return std::to_string(utc.date().year()) +
           utc.toString(QStringLiteral("MMdd'T'HHmmss'Z'")).toStdString();
}

std::string PlatformCalendar::icsText(const std::string &text)
{
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == ';' || c == ',') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            escaped += "\\n";
            ++i;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString PlatformCalendar::tempFile(const char *name)
{
    return QDir(privateTemporaryDirectory()).filePath(QString::fromLatin1(name));
}

Json PlatformCalendar::calendarEvent(const Json &action, bool open) const
{
    const std::string title = oneLine(textOr(action, "title", "Ostrevan event"));
    const std::int64_t nowMicros = epochMicros();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMicros / 1000);
    const DateValue start = dateValue(field(action, "start")).value_or(DateValue{now, false});
    const DateValue end = dateValue(field(action, "end"))
                              .value_or(DateValue{start.instant.addSecs(3600), start.hasZone});
    const std::string description = textField(action, "description");
    const std::string location = textField(action, "location");
    std::string uid = textField(action, "uid");
    if (uid.empty())
        uid = "ostrevan-" + std::to_string(nowMicros) + "@local";

    std::vector<std::string> lines = {"BEGIN:VCALENDAR",
                                      "VERSION:2.0",
                                      "PRODID:-//Ostrevan//Platform Bridge//EN",
                                      "BEGIN:VEVENT",
                                      "UID:" + icsText(uid),
                                      "DTSTAMP:" + icsDate(now),
                                      "DTSTART:" + icsDate(start.instant),
                                      "DTEND:" + icsDate(end.instant),
                                      "SUMMARY:" + icsText(title)};
    if (!description.empty())
        lines.push_back("DESCRIPTION:" + icsText(description));
    if (!location.empty())
        lines.push_back("LOCATION:" + icsText(location));
    lines.push_back("END:VEVENT");
    lines.push_back("END:VCALENDAR");
    const std::string content = joinedLines(lines);
    const QString path = writePrivateFile(eventFileName, content);

    Json data = Json::object();
    data["title"] = title;
    data["start"] = isoOf(start.instant, start.hasZone);
    data["end"] = isoOf(end.instant, end.hasZone);
    data["path"] = path.toStdString();
    data["content"] = content;
    data["opened"] = open && PlatformLaunchers::launchExternalUri(QUrl::fromLocalFile(path));
    return data;
}

Json PlatformCalendar::contactCard(const Json &action, bool open) const
{
    const std::string name = oneLine(textOr(action, "name", "Ostrevan Contact"));
    std::vector<std::string> lines = {"BEGIN:VCARD", "VERSION:3.0", "FN:" + icsText(name)};
    for (const auto &[key, label] : {std::pair{"organization", "ORG:"},
                                     std::pair{"email", "EMAIL:"}, std::pair{"phone", "TEL:"}}) {
        const std::string value = textField(action, key);
        if (!value.empty())
            lines.push_back(label + icsText(value));
    }
    lines.push_back("END:VCARD");
    const std::string content = joinedLines(lines);
    const QString path = writePrivateFile(contactFileName, content);

    Json data = Json::object();
    data["name"] = name;
    data["path"] = path.toStdString();
    data["content"] = content;
    data["opened"] = open && PlatformLaunchers::launchExternalUri(QUrl::fromLocalFile(path));
    return data;
}

} // namespace ostrevan
