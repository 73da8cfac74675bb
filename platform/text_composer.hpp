#pragma once
// The text message composer: a controller shown over another one, filled with
// recipients and a body, that tells its delegate how the user finished it. The
// headless composer plays the user's part by itself on a later turn of the run
// loop (send, cancel, or nothing until a test calls finish()); a sent text is a
// file in the "Texts" folder of the outbox. Main thread.
#include "platform/clock.hpp"
#include "platform/mail_composer.hpp"
#include "platform/view_controller.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

enum class TextResult { cancelled = 0, sent = 1, failed = 2 };

class TextComposer;

class TextComposeDelegate {
public:
    virtual ~TextComposeDelegate() = default;
    virtual void textComposeFinished(TextComposer& composer, TextResult result) = 0;
};

class TextComposer : public ViewController {
public:
    void setRecipients(std::vector<std::string> to) { recipients_ = std::move(to); }
    void setBody(std::string body) { body_ = std::move(body); }
    const std::vector<std::string>& recipients() const { return recipients_; }
    const std::string& body() const { return body_; }

    // Not owned; the delegate clears it before it goes away.
    TextComposeDelegate* delegate = nullptr;

    // Ends the composer as the user would, once; a text that cannot go fails.
    void finish(TextResult wanted);
    bool finished() const { return finished_; }

protected:
    virtual bool deliver(std::string& error) = 0;

private:
    std::vector<std::string> recipients_;
    std::string body_;
    bool finished_ = false;
};

class HeadlessTextComposer : public TextComposer {
public:
    // send: sent; cancel and save: cancelled; none: waits for finish().
    HeadlessTextComposer(std::filesystem::path folder, std::shared_ptr<Clock> clock, MailUserAction action);
    const std::optional<std::filesystem::path>& sentFile() const { return sentFile_; }

    // Called when the composer shows while the user's action is none: a window
    // draws it for a person to fill in (compose_sheet.hpp).
    std::function<void()> onShown;

protected:
    void onViewAppeared() override;
    // "To: <recipients, comma separated>", a blank line, the body; refused
    // without a recipient or with a line end in one.
    bool deliver(std::string& error) override;

private:
    std::filesystem::path folder_;
    std::shared_ptr<Clock> clock_;
    MailUserAction action_;
    std::optional<std::filesystem::path> sentFile_;
};

}  // namespace platform
}  // namespace velquor
