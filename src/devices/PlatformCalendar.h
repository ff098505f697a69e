#pragma once

#include "common/Json.h"

#include <QDateTime>

#include <optional>
#include <string>

namespace ostrevan {

// iCalendar events and vCard contacts written as files for the user's calendar or address
// book, and optionally opened with the default application. The files keep fixed names in a
// private temporary directory; each new one replaces the last.
class PlatformCalendar
{
public:
    static constexpr const char *eventFileName = "ostrevan_event.ics";
    static constexpr const char *contactFileName = "ostrevan_contact.vcf";

    Json calendarEvent(const Json &action, bool open) const;
    Json contactCard(const Json &action, bool open) const;

    // A date-time read from text: yyyy-MM-dd or yyyyMMdd, optionally "T" or a space and
    // hh[:mm[:ss[.fraction]]] (colons optional), optionally "Z" or ±hh[[:]mm]. Without a zone
    // the text is local time.
    struct DateValue
    {
        QDateTime instant;
        bool hasZone = false;
    };
    static std::optional<DateValue> dateValue(const Json &value);
    // The instant in UTC as yyyyMMddTHHmmssZ, without fractions.
    static std::string icsDate(const QDateTime &instant);
    // Backslashes, ";" and "," escaped, line breaks (LF or CR LF) written as \n, in that order.
    static std::string icsText(const std::string &text);
    // The file's path in the private temporary directory.
    static QString tempFile(const char *name);
};

} // namespace ostrevan
