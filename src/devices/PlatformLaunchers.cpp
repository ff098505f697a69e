#include "devices/PlatformLaunchers.h"

#include "common/Text.h"
#include "devices/DeviceValues.h"
#include "devices/PlatformResult.h"
#include "platform/UriLauncher.h"

namespace ostrevan {
namespace {

using namespace deviceValues;

std::string joined(const std::vector<std::string> &items, char separator)
{
    std::string text;
    for (const std::string &item : items) {
        if (!text.empty())
            text += separator;
        text += item;
    }
    return text;
}

// UTF-8, percent-encoded outside the unreserved and sub-delimiter sets and ":", "@", "/".
std::string pathEscaped(const std::string &text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text), "!$&'()*+,;=:@/").toStdString();
}

// A form component: letters, digits and "-._~" kept, a space as "+", the rest percent-encoded.
std::string formEscaped(const std::string &text)
{
    QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(text), " ");
    encoded.replace(' ', '+');
    return encoded.toStdString();
}

// A URI component: letters, digits and "-_.!~*'()" kept, a space as %20.
std::string componentEscaped(const std::string &text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text), "!*'()").toStdString();
}

} // namespace

bool PlatformLaunchers::launchExternalUri(const QUrl &uri)
{
    UriLauncher *launcher = uriLauncher();
    return launcher && launcher->launch(uri);
}

Json PlatformLaunchers::launchComposedUri(const std::string &uri)
{
    const bool launched = launchExternalUri(QUrl::fromEncoded(QByteArray::fromStdString(uri)));
    Json data = Json::object();
    data["uri"] = uri;
    data["launched"] = launched;
    data["note"] =
        "This opens the OS handler when one is installed; it does not read account data.";
    return data;
}

Json PlatformLaunchers::openUri(const Json &action) const
{
    const QString text = QString::fromStdString(trimmedText(textField(action, "url")));
    const QUrl uri(text, QUrl::StrictMode);
    if (text.isEmpty() || !uri.isValid() || uri.scheme().isEmpty())
        throw PlatformOperationError("A valid URI with a scheme is required.");
    Json data = Json::object();
    data["url"] = uri.toString(QUrl::FullyEncoded).toStdString();
    data["launched"] = launchExternalUri(uri);
    return data;
}

std::string PlatformLaunchers::emailUri(const Json &action)
{
    const std::string subject = textField(action, "subject");
    const std::string body = textField(action, "body");
    const std::vector<std::string> cc = stringListField(action, "cc");
    const std::vector<std::string> bcc = stringListField(action, "bcc");
    std::vector<std::string> query;
    if (!subject.empty())
        query.push_back("subject=" + formEscaped(subject));
    if (!body.empty())
        query.push_back("body=" + formEscaped(body));
    if (!cc.empty())
        query.push_back("cc=" + formEscaped(joined(cc, ',')));
    if (!bcc.empty())
        query.push_back("bcc=" + formEscaped(joined(bcc, ',')));
    std::string uri = "mailto:" + pathEscaped(joined(stringListField(action, "to"), ','));
    if (!query.empty())
        uri += "?" + joined(query, '&');
    return uri;
}

std::string PlatformLaunchers::smsUri(const Json &action)
{
    // The recipients go in as given; the parse below refuses what a URI cannot hold.
    std::string uri = "sms:" + joined(stringListField(action, "to"), ',');
    const std::string body = textField(action, "body");
    if (!body.empty())
        uri += "?body=" + componentEscaped(body);
    return uri;
}

std::string PlatformLaunchers::phoneUri(const Json &action)
{
    const Json &number = field(action, "number");
    const std::string text =
        trimmedText(textValue(number.is_null() ? field(action, "to") : number));
    if (text.empty())
        throw PlatformOperationError("number is required.");
    return "tel:" + pathEscaped(text);
}

Json PlatformLaunchers::composeEmail(const Json &action) const
{
    return launchComposedUri(emailUri(action));
}

Json PlatformLaunchers::composeSms(const Json &action) const
{
    const std::string text = smsUri(action);
    const QUrl uri(QString::fromStdString(text), QUrl::StrictMode);
    if (!uri.isValid())
        throw Failure("The text message address is not a valid URI: " +
                      uri.errorString().toStdString());
    return launchComposedUri(uri.toString(QUrl::FullyEncoded).toStdString());
}

Json PlatformLaunchers::phoneDial(const Json &action) const
{
    return launchComposedUri(phoneUri(action));
}

} // namespace ostrevan
