#pragma once
// A composer a person fills in: what a window draws for a mail or text composer
// (or a social post sheet)
// that the app presents (the fields, its attachments' names) and the answer the
// person gives (Send with the fields as they left them, or Cancel). The headless
// composers hand themselves to a sheet presenter when the application has one
// (Application::setSheetPresenter), in place of the headless user's action.
// Made and answered on the main thread.
#include "platform/mail_composer.hpp"
#include "platform/social_sheet.hpp"
#include "platform/text_composer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

struct ComposeSheet {
    enum class Kind { mail, text, social };
    Kind kind = Kind::mail;
    std::string to;       // recipients, comma separated; a post's service
    std::string subject;  // mail only
    std::string body;
    std::vector<std::string> attachments;  // a mail's file names, a post's addresses
    // Called once with the person's answer and the fields as filled in.
    std::function<void(bool send, const ComposeSheet& filled)> answer;
};

using SheetPresenter = std::function<void(ComposeSheet)>;

// The sheet of a composer that was shown; the answer finishes the composer (if
// it is still there) with the fields filled in.
ComposeSheet mailSheet(const std::shared_ptr<MailComposer>& composer);
ComposeSheet textSheet(const std::shared_ptr<TextComposer>& composer);
// A social post's sheet: its text and addresses as they are (the sheet takes
// no change once shown); Send posts, Cancel does not.
ComposeSheet socialSheet(const std::shared_ptr<SocialSheet>& sheet);

// "a@x, b@y" as its addresses, blanks trimmed, empty ones dropped.
std::vector<std::string> splitRecipients(const std::string& text);

}  // namespace platform
}  // namespace velquor
