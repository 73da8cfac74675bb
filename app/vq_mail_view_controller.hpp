#pragma once
// The problem report: a mail to the operator's support address with the console
// log attached, shown by the controller that adds this one as its child. The
// report takes itself away from its parent when the mail is finished, and at once
// when no mail can be shown.
#include "platform/application.hpp"

#include <memory>
#include <string>

namespace velquor {
namespace app {

class VQMailViewController : public platform::ViewController, public platform::MailComposeDelegate {
public:
    static const char* const kBody;
    static const char* const kAttachmentName;  // "console.log"

    explicit VQMailViewController(platform::Application& app);
    ~VQMailViewController() override;

    // Fills the mail for the recipient and has the parent show it. Answers
    // whether it is shown.
    bool showEmail(const std::string& recipient);
    void mailComposeFinished(platform::MailComposer& composer, platform::MailResult result,
                             const std::optional<std::string>& error) override;

    // The subject: "[system name,system version]device name bundle name".
    std::string subject() const;

    std::shared_ptr<platform::MailComposer> mc;

private:
    void end();

    platform::Application& app_;
};

}  // namespace app
}  // namespace velquor
