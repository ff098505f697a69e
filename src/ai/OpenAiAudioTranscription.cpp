#include "ai/OpenAiAudioTranscription.h"

#include "ai/OpenAiClient.h"
#include "ai/OpenAiCredentialStore.h"
#include "ai/OpenAiExchange.h"
#include "ai/OpenAiFailures.h"
#include "ai/OpenAiServiceAddress.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "workspace/AppState.h"

#include <QPointer>
#include <QRandomGenerator>

#include <optional>

namespace ostrevan {
namespace {

bool isBase64Letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Standard Base64 exactly: the alphabet, padding only at the end and a length of whole quads.
// Nothing is trimmed or skipped.
QByteArray strictBase64(const std::string &text)
{
    if (text.size() % 4 != 0)
        throw Failure("Invalid audioBase64: the length is not a multiple of four.");
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        const bool padding =
            c == '=' && (i == size - 1 || (i == size - 2 && text[size - 1] == '='));
        if (!isBase64Letter(c) && !padding)
            throw Failure("Invalid audioBase64: invalid character at position " +
                          std::to_string(i) + ".");
    }
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Failure("Invalid audioBase64: the text is not standard Base64.");
    return std::move(decoded.decoded);
}

// The file name as it may stand inside the quotes of a part header.
std::string partFileName(std::string name)
{
    std::erase_if(name, [](char c) { return c == '\r' || c == '\n' || c == '"'; });
    return name;
}

struct MultipartForm
{
    QByteArray boundary;
    QByteArray body;

    MultipartForm()
    {
        const quint64 a = QRandomGenerator::system()->generate64();
        const quint64 b = QRandomGenerator::system()->generate64();
        boundary = "ostrevan-" + QByteArray::number(a, 16) + QByteArray::number(b, 16);
    }
    void field(const std::string &name, const std::string &value)
    {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                QByteArray::fromStdString(name) + "\"\r\n\r\n" + QByteArray::fromStdString(value) +
                "\r\n";
    }
    void file(const std::string &name, const std::string &fileName, const QByteArray &bytes)
    {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                QByteArray::fromStdString(name) + "\"; filename=\"" +
                QByteArray::fromStdString(partFileName(fileName)) +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    }
    QByteArray finished() const { return body + "--" + boundary + "--\r\n"; }
    std::string contentType() const
    {
        return "multipart/form-data; boundary=" + boundary.toStdString();
    }
};

std::string timeoutText(OpenAiTimeout::Wait wait)
{
    switch (wait) {
    case OpenAiTimeout::Wait::Head:
        return "OpenAI audio transcription timed out after 2 minutes without an answer.";
    case OpenAiTimeout::Wait::BodyPiece:
        return "OpenAI audio transcription timed out: the answer stalled for 60 seconds.";
    case OpenAiTimeout::Wait::Whole:
        break;
    }
    return "OpenAI audio transcription timed out after 10 minutes.";
}

// The earlier and the new transcript, each only when not blank, one per line.
std::string joinedTranscript(const std::string &earlier, const std::string &added)
{
    std::string joined;
    for (const std::string *part : {&earlier, &added}) {
        if (trimmedText(*part).empty())
            continue;
        joined += (joined.empty() ? "" : "\n") + *part;
    }
    return trimmedText(joined);
}

} // namespace

OpenAiAudioTranscription::OpenAiAudioTranscription(AppState &appState,
                                                   std::function<void()> rebuildRuntimeUi,
                                                   QObject *parent)
    : QObject(parent), appState(appState), rebuildRuntimeUi(std::move(rebuildRuntimeUi))
{}

QCoro::Task<> OpenAiAudioTranscription::transcribePluginAudioAction(Json action)
{
    // The workspace lives as long as the process; this object may not.
    AppState &state = appState;
    QPointer<OpenAiAudioTranscription> guard(this);
    const OpenAiService service = openAiService();

    const std::string pluginId = textOr(action, "pluginId", "voice-workflow-recorder");
    const std::string audioBase64 = textOr(action, "audioBase64", "");
    const std::optional<std::string> mimeType = presentText(action, "mimeType");
    const std::string fileName = textOr(action, "filename", "instructions.webm");
    const std::string model = textOr(action, "model", "whisper-1");
    if (trimmedText(audioBase64).empty())
        throw Failure("openai.transcribeAudio requires audioBase64.");

    const std::string apiKey = co_await openAiApiKeyFromSecureStoreOrSession(state);
    Json outcome = Json::object();
    std::optional<std::string> newText;
    if (apiKey.empty()) {
        outcome["voiceStatus"] = missingKeyStatus;
        outcome["transcriptionError"] = "missing_openai_api_key";
    } else {
        const QByteArray audio = strictBase64(audioBase64);
        const QUrl url = OpenAiServiceAddress::endpoint(service.address(), transcriptionPath);
        MultipartForm form;
        form.field("model", model);
        form.file("file", fileName, audio);
        if (!mimeType || !trimmedText(*mimeType).empty())
            form.field("response_format", "json");
        OpenAiExchangeLimits limits;
        limits.head = service.transcriptionHead;
        limits.bodyPiece = service.transcriptionBodyPiece;
        limits.whole = service.transcriptionWhole;

        OpenAiResponse response;
        try {
            response = co_await postToOpenAi(url, "Bearer " + apiKey, form.contentType(),
                                             form.finished(), limits);
        } catch (const OpenAiTimeout &timeout) {
            throw Failure(timeoutText(timeout.wait));
        }
        debugPrint("OPENAI TRANSCRIPTION status=" + std::to_string(response.statusCode) +
                   " audioBytes=" + std::to_string(audio.size()));
        if (response.statusCode < 200 || response.statusCode > 299) {
            outcome["voiceStatus"] =
                OpenAiFailures::openAiFailureMessage(response, "audio transcription");
            outcome["transcriptionError"] = response.body;
        } else {
            const Json answer = parseJson(response.body);
            newText = answer.is_object() ? presentText(answer, "text").value_or("") : "";
        }
    }

    // The entry as it is now: other writes may have reached it during the call.
    const Json *current = findMember(state.pluginData, pluginId);
    Json entry = current && current->is_object() ? *current : Json::object();
    for (auto &[key, value] : outcome.items())
        entry[key] = value;
    if (newText) {
        const std::string transcript =
            joinedTranscript(presentText(entry, "voiceTranscript").value_or(""), *newText);
        entry["voiceTranscript"] = transcript;
        const Json *typed = findMember(entry, "typedInstructions");
        if (!typed || typed->is_null())
            entry["typedInstructions"] = transcript;
        entry["voiceStatus"] = trimmedText(*newText).empty()
                                   ? "Audio transcribed, but no speech was detected."
                                   : "Audio transcribed.";
        entry["lastTranscribedAt"] = nowIsoLocal();
    }
    entry["updatedAt"] = nowIsoLocal();
    state.setPluginData(pluginId, std::move(entry));
    co_await state.save();
    state.notifyListeners();
    if (guard && rebuildRuntimeUi)
        rebuildRuntimeUi();
}

} // namespace ostrevan
