#pragma once
// The mail composer: a controller that is shown over another one, filled with
// recipients, a subject, a body and attachments, and that tells its delegate how
// the user finished it. The headless composer plays the user's part by itself on
// a later turn of the run loop (send, cancel, save, or nothing until a test calls
// finish()); sending writes the message as an RFC 5322 (MIME) file into the
// outbox folder under the home folder. Main thread.
#include "platform/clock.hpp"
#include "platform/view_controller.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

enum class MailResult { cancelled = 0, saved = 1, sent = 2, failed = 3 };
enum class MailUserAction { send, cancel, save, none };

struct MailAttachment {
    std::string data;
    std::string mimeType;
    std::string fileName;
};

struct MailMessage {
    std::vector<std::string> to;
    std::string subject;
    std::string body;
    bool bodyIsHtml = false;
    std::vector<MailAttachment> attachments;
};

class MailComposer;

class MailComposeDelegate {
public:
    virtual ~MailComposeDelegate() = default;
    // `error` is set for MailResult::failed.
    virtual void mailComposeFinished(MailComposer& composer, MailResult result,
                                     const std::optional<std::string>& error) = 0;
};

class MailComposer : public ViewController {
public:
    void setSubject(std::string subject) { message_.subject = std::move(subject); }
    void setToRecipients(std::vector<std::string> to) { message_.to = std::move(to); }
    void setMessageBody(std::string body, bool isHtml);
    void addAttachment(std::string data, std::string mimeType, std::string fileName);
    const MailMessage& message() const { return message_; }

    // Not owned; the delegate clears it before it goes away.
    MailComposeDelegate* delegate = nullptr;

    // Ends the composer as the user would. Sending hands the message to
    // deliver(); a message that cannot be delivered finishes as failed.
    // A composer finishes once; later calls do nothing.
    void finish(MailResult wanted);
    bool finished() const { return finished_; }

protected:
    // Answers false with a reason when the message cannot go.
    virtual bool deliver(const MailMessage& message, std::string& error) = 0;

private:
    MailMessage message_;
    bool finished_ = false;
};

class HeadlessMailComposer : public MailComposer {
public:
    HeadlessMailComposer(std::filesystem::path outbox, std::shared_ptr<Clock> clock, std::string from,
                         MailUserAction action);

    // Whether messages can be written into the outbox (made when missing).
    static bool canSend(const std::filesystem::path& outbox);
    // The file the last sent message went to.
    const std::optional<std::filesystem::path>& sentFile() const { return sentFile_; }

    // Called when the composer shows while the user's action is none: a window
    // draws it for a person to fill in (compose_sheet.hpp).
    std::function<void()> onShown;

protected:
    void onViewAppeared() override;
    bool deliver(const MailMessage& message, std::string& error) override;

private:
    std::filesystem::path outbox_;
    std::shared_ptr<Clock> clock_;
    std::string from_;
    MailUserAction action_;
    std::optional<std::filesystem::path> sentFile_;
};

// The parts of a message file that do not come from the message.
struct MailEnvelope {
    std::string from;
    WallTime date;
    std::string messageId;  // without the angle brackets
    std::string boundary;
};

// An address of the form local@domain (printable ASCII without blanks, quotes,
// brackets, commas or semicolons), which a header can carry as it is.
bool isPlainMailAddress(const std::string& address);
// The message as an RFC 5322 text with CRLF line ends: multipart/mixed with the
// body (text/plain or text/html, UTF-8) first and each attachment in base64.
// Throws std::invalid_argument for a recipient that is not a plain address.
std::string composeMimeMessage(const MailMessage& message, const MailEnvelope& envelope);

}  // namespace platform
}  // namespace velquor
