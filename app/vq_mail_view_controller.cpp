/*
 * Builds and shows the problem-report mail. The constructor takes a composer from the application
 * and becomes its delegate. showEmail fills the subject, recipient, body and the documents-folder
 * console log, then asks the parent to cover the screen with the composer. mailComposeFinished
 * logs the outcome, withdraws the composer and detaches this controller. Each path in showEmail
 * that returns false calls end() first.
 */
#include "app/vq_mail_view_controller.hpp"

#include "platform/log.hpp"

namespace velquor {
namespace app {

using platform::log;

const char* const VQMailViewController::kBody =
    "Specify here your problem please to let us fix it as soon as it possible";
const char* const VQMailViewController::kAttachmentName = "console.log";

VQMailViewController::VQMailViewController(platform::Application& app)
    : mc(app.makeMailComposer()), app_(app) {
    mc->delegate = this;
}

VQMailViewController::~VQMailViewController() {
    // Clearing the delegate means the composer no longer points at this destroyed controller.
    if (mc) mc->delegate = nullptr;
}

std::string VQMailViewController::subject() const {
    auto& device = app_.device();
    return "[" + device.systemName() + "," + device.systemVersion() + "]" + device.name() + " " +
           app_.bundle().string("CFBundleName").value_or("");
}

bool VQMailViewController::showEmail(const std::string& recipient) {
    if (!app_.canSendMail()) {
        end();
        return false;
    }
    mc->setSubject(subject());
    mc->setToRecipients({recipient});
    mc->setMessageBody(kBody, false);
    // The log as it stands now, with everything logged up to here.
    auto logFile = app_.folders().documents() / kAttachmentName;
    // A missing or unreadable log only drops the attachment; the mail is still shown.
    if (auto data = platform::readFile(logFile)) {
        mc->addAttachment(std::move(*data), "text/plain", kAttachmentName);
    } else {
        log("[MailView] %s cannot be read; the mail goes without it", logFile.c_str());
    }
    log("[MailView] THIS IS LOOOOOG");
    auto* parent = parentController();
    // Without a parent, or when the parent refuses to cover, the report removes itself and answers
    // false.
    if (!parent || !parent->cover(mc, false)) {
        log("[MailView] the mail cannot be shown now");
        end();
        return false;
    }
    return true;
}

void VQMailViewController::mailComposeFinished(platform::MailComposer& composer, platform::MailResult result,
                                               const std::optional<std::string>& error) {
    // Keeps this controller alive until the function returns, even if end() drops the parent's
    // reference to it.
    auto keep = shared_from_this();
    switch (result) {
        case platform::MailResult::cancelled:
            log("Mail cancelled");
            break;
        case platform::MailResult::saved:
            log("Mail saved");
            break;
        case platform::MailResult::sent:
            log("Mail sent");
            break;
        case platform::MailResult::failed:
            log("Mail sent failure: %s", error.value_or("").c_str());
            break;
    }
    // The composer alone goes: an ad shown while it was up stays and plays on.
    composer.withdraw(false);
    end();
}

void VQMailViewController::end() {
    detachFromParent();
}

}  // namespace app
}  // namespace velquor
