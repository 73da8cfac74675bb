/*
 * Collects a mail message on the main thread and, when finished, turns the wanted result into an
 * outcome for the delegate. Only a "sent" result delivers. The headless composer drops empty
 * recipients, checks each address and the outbox, builds a multipart MIME message, and writes it
 * atomically as an .eml file in the outbox. The composer's user action is acted on when the view
 * appears. The second half builds the message text: encoded header words, a checked MIME type and
 * file name, a 7bit or base64 body, and an English UTC date.
 */
#include "platform/mail_composer.hpp"

#include "platform/device.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/run_loop.hpp"
#include "platform/text_codec.hpp"
#include "platform/thread_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace velquor {
namespace platform {

namespace fs = std::filesystem;

// ---- The composer ------------------------------------------------------------

void MailComposer::setMessageBody(std::string body, bool isHtml) {
    VQ_REQUIRE_MAIN_THREAD();
    message_.body = std::move(body);
    message_.bodyIsHtml = isHtml;
}

void MailComposer::addAttachment(std::string data, std::string mimeType, std::string fileName) {
    VQ_REQUIRE_MAIN_THREAD();
    message_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

void MailComposer::finish(MailResult wanted) {
    VQ_REQUIRE_MAIN_THREAD();
    // A second finish does nothing, so the delegate hears of a composer at most once.
    if (finished_) return;
    finished_ = true;
    auto keep = shared_from_this();  // the delegate may let go of this composer
    MailResult result = wanted;
    std::optional<std::string> error;
    // Only "sent" delivers; a failed delivery becomes "failed" with its reason. A wanted "failed"
    // gets a general error text, and "cancelled" and "saved" carry none.
    if (wanted == MailResult::sent) {
        std::string reason;
        if (!deliver(message_, reason)) {
            result = MailResult::failed;
            error = reason;
        }
    } else if (wanted == MailResult::failed) {
        error = "The message could not be sent.";
    }
    if (delegate) delegate->mailComposeFinished(*this, result, error);
}

HeadlessMailComposer::HeadlessMailComposer(fs::path outbox, std::shared_ptr<Clock> clock, std::string from,
                                           MailUserAction action)
    : outbox_(std::move(outbox)), clock_(std::move(clock)), from_(std::move(from)), action_(action) {}

bool HeadlessMailComposer::canSend(const fs::path& outbox) {
    std::error_code ec;
    // Errors of create_directories are ignored; the answer rests only on the folder existing and
    // being writable and searchable by this process.
    fs::create_directories(outbox, ec);
    return fs::is_directory(outbox, ec) && ::access(outbox.c_str(), W_OK | X_OK) == 0;
}

void HeadlessMailComposer::onViewAppeared() {
    // With no action, only onShown fires, and the composer stays open until something else
    // finishes it.
    if (action_ == MailUserAction::none) {
        if (onShown) onShown();
        return;
    }
    MailResult wanted = action_ == MailUserAction::send     ? MailResult::sent
                        : action_ == MailUserAction::cancel ? MailResult::cancelled
                                                            : MailResult::saved;
    // Weak, so the posted action does not keep the composer alive. It runs on a later turn when
    // there is a run loop, else at once inside onViewAppeared.
    std::weak_ptr<ViewController> weak = shared_from_this();
    auto act = [weak, wanted] {
        if (auto self = weak.lock()) static_cast<HeadlessMailComposer&>(*self).finish(wanted);
    };
    if (RunLoop* loop = RunLoop::current()) {
        loop->post(act);
    } else {
        act();
    }
}

bool HeadlessMailComposer::deliver(const MailMessage& composed, std::string& error) {
    // An empty recipient field is no recipient.
    MailMessage message = composed;
    // Works on a copy, so the composed message keeps its empty entries: {"", "a@b"} is sent to
    // {"a@b"}.
    message.to.erase(std::remove(message.to.begin(), message.to.end(), std::string()), message.to.end());
    if (message.to.empty()) {
        error = "The message has no recipient.";
        return false;
    }
    for (const auto& to : message.to) {
        if (!isPlainMailAddress(to)) {
            error = "The recipient \"" + to + "\" is not a mail address.";
            return false;
        }
    }
    if (!canSend(outbox_)) {
        error = "The outbox " + outbox_.string() + " cannot be written.";
        return false;
    }
    MailEnvelope envelope;
    envelope.from = from_;
    envelope.date = clock_ ? clock_->wallNow() : std::chrono::system_clock::now();
    std::string id = makeUuid();
    // The domain is what follows the first '@' of from_; without an '@', find gives npos and npos
    // + 1 wraps to 0, so all of from_ is used.
    envelope.messageId = id + "@" + from_.substr(from_.find('@') + 1);
    envelope.boundary = "=_vq_" + id;

    std::time_t seconds = std::chrono::system_clock::to_time_t(envelope.date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    // The file name is the UTC time as YYYYMMDD-HHMMSS, a dash, the id and ".eml"; the id keeps
    // two messages of the same second apart.
    fs::path file = outbox_ / (std::string(stamp) + "-" + id + ".eml");

    std::error_code ec;
    if (!writeFileAtomically(file, composeMimeMessage(message, envelope), ec)) {
        error = "The message could not be written to " + file.string() + ": " + ec.message();
        return false;
    }
    sentFile_ = file;
    log("[mail] sent to %s: %s", message.to.front().c_str(), file.c_str());
    return true;
}

// ---- The message file ----------------------------------------------------------

namespace {

const char* const kCrlf = "\r\n";

// Tab and DEL count as not printable here.
bool isPrintableAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// A header text: line breaks become blanks; text that is not printable ASCII is
// written as RFC 2047 encoded words of whole UTF-8 characters.
std::string headerText(std::string text) {
    // Line breaks become blanks, so a value cannot start a new header line.
    for (auto& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (isPrintableAscii(text) && text.size() <= 900) return text;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        // 45 bytes give 60 base64 characters, so each encoded word "=?UTF-8?B?...?=" is 72
        // characters long.
        std::size_t end = std::min(text.size(), at + 45);
        // Do not split a UTF-8 sequence.
        while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // When the whole window is continuation bytes, its full 45 bytes are taken, so the loop
        // still moves on.
        if (end == at) end = std::min(text.size(), at + 45);
        // Every word after the first goes on a folded line: CRLF and a blank.
        if (!out.empty()) out += std::string(kCrlf) + " ";
        out += "=?UTF-8?B?" + base64Encode(text.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string::npos) return false;
    }
    return true;
}

// For example, "text/plain" is kept, while "image/" and "text/plain; charset=x" become
// application/octet-stream, because the part after the slash is no token.
std::string mimeTypeOrDefault(const std::string& type) {
    auto slash = type.find('/');
    if (slash == std::string::npos || !isToken(type.substr(0, slash)) || !isToken(type.substr(slash + 1)))
        return "application/octet-stream";
    return type;
}

// A file name that a quoted parameter can carry.
std::string quotedFileName(const std::string& name) {
    std::string out;
    // For example, "ré.txt" becomes "r__.txt", since é takes two bytes.
    for (unsigned char c : name) out += (c < 0x20 || c > 0x7E || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
    return out.empty() ? "attachment" : out;
}

// Text with CRLF line ends; false when it cannot go as 7bit (not ASCII, or a
// line longer than 998 characters).
bool sevenBitLines(const std::string& text, std::string& out) {
    out.clear();
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A CR LF pair gives one CRLF, and a lone CR or LF gives one too: "a\r\nb\nc" becomes
        // "a\r\nb\r\nc\r\n".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            out += kCrlf;
            line = 0;
            continue;
        }
        // A NUL, a byte of 0x80 or above, or a line over 998 characters gives false, and the
        // caller sends the unchanged body as base64.
        if (c >= 0x80 || c == 0) return false;
        out += static_cast<char>(c);
        if (++line > 998) return false;
    }
    // A non-empty text ends with CRLF; an empty one stays empty.
    if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, kCrlf) != 0)) out += kCrlf;
    return true;
}

std::string rfc5322Date(WallTime when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Names are written out rather than taken from strftime, so the date is English whatever the
    // locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace

bool isPlainMailAddress(const std::string& address) {
    auto at = address.find('@');
    // Exactly one '@', with text on both sides; no blank, control, non-ASCII or listed special
    // character. For example, "a@b" passes, while "@b", "a@" and "a@b@c" do not.
    if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return false;
    if (address.find('@', at + 1) != std::string::npos) return false;
    for (unsigned char c : address) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string("\"(),:;<>[\\]").find(static_cast<char>(c)) != std::string::npos) return false;
    }
    return true;
}

std::string composeMimeMessage(const MailMessage& message, const MailEnvelope& envelope) {
    std::string to;
    for (const auto& address : message.to) {
        // Throws on a bad address; deliver checks every address first, so it does not reach this
        // there.
        if (!isPlainMailAddress(address)) throw std::invalid_argument("not a mail address: " + address);
        if (!to.empty()) to += ", ";
        to += address;
    }
    std::string out;
    auto header = [&out](const std::string& name, const std::string& value) {
        out += name + ": " + value + kCrlf;
    };
    header("From", headerText(envelope.from));
    if (!to.empty()) header("To", to);
    header("Subject", headerText(message.subject));
    header("Date", rfc5322Date(envelope.date));
    header("Message-ID", "<" + envelope.messageId + ">");
    header("MIME-Version", "1.0");
    header("Content-Type", "multipart/mixed; boundary=\"" + envelope.boundary + "\"");
    out += kCrlf;
    // A preamble that readers without MIME support show instead of the parts.
    out += std::string("This is a message in MIME format.") + kCrlf;

    const std::string open = "--" + envelope.boundary + kCrlf;
    // Each part opens with CRLF, "--" and the boundary, then its headers, a blank line and its
    // content.
    out += kCrlf + open;
    header("Content-Type", std::string(message.bodyIsHtml ? "text/html" : "text/plain") + "; charset=utf-8");
    std::string plain;
    if (sevenBitLines(message.body, plain)) {
        header("Content-Transfer-Encoding", "7bit");
        out += kCrlf + plain;
    } else {
        header("Content-Transfer-Encoding", "base64");
        out += kCrlf + base64Encode(message.body, 76);
    }
    for (const auto& a : message.attachments) {
        std::string name = quotedFileName(a.fileName);
        out += kCrlf + open;
        header("Content-Type", mimeTypeOrDefault(a.mimeType) + "; name=\"" + name + "\"");
        header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        header("Content-Transfer-Encoding", "base64");
        out += kCrlf + base64Encode(a.data, 76);
    }
    // The closing delimiter, "--" and the boundary followed by "--", ends the multipart body.
    out += std::string(kCrlf) + "--" + envelope.boundary + "--" + kCrlf;
    return out;
}

}  // namespace platform
}  // namespace velquor
