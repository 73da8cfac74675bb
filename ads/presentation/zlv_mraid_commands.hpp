#pragma once
// ZLVMRAIDCommands: what an HTML5 end card's page asks of the device through
// "mraid:" navigations - close, open a link or the store, call, text, mail, a
// calendar event, a social post, app and service presence, vibration, a
// screenshot, in-app purchase, ad events. Owned by its card; each command runs
// on the main thread, and completions that outlive the card's play (a reset)
// do nothing.
#include "ads/presentation/zlv_mraid_bridge.hpp"
#include "platform/mail_composer.hpp"
#include "platform/text_composer.hpp"

#include <memory>
#include <string>

namespace velquor {
namespace platform {
class Application;
}
namespace ads {

class ZLVAd;
class ZLVMRAIDCompanionAd;

class ZLVMRAIDCommands : public platform::MailComposeDelegate, public platform::TextComposeDelegate {
public:
    explicit ZLVMRAIDCommands(ZLVMRAIDCompanionAd& card) : card_(card) {}
    ~ZLVMRAIDCommands() override;

    // Lets go of the composers (their ends no longer reach the card).
    void reset();
    // Runs the command whose name matches exactly; an unknown one does nothing.
    // `userGesture`: a person's gesture on the page sent it (outside opens need
    // one, or the user's confirmation).
    void run(const ZLVMRAIDCommand& command, bool userGesture = false);

    void mailComposeFinished(platform::MailComposer& composer, platform::MailResult result,
                             const std::optional<std::string>& error) override;
    void textComposeFinished(platform::TextComposer& composer, platform::TextResult result) override;

private:
    using Params = ZLVMRAIDCommand;
    bool userGesture_ = false;
    void sendStandardEvent(const Params& p);
    void close();
    void open(const std::string& url);
    void openStore(const std::string& item);
    void expand(const Params& p);
    void tel(const Params& p);
    void sms(const Params& p);
    void mail(const Params& p);
    void launchApp(const Params& p);
    void checkAppPresence(const Params& p);
    void socialPost(const Params& p);
    void checkSocialPresence(const Params& p);
    void saveScreenshot();
    void makeInAppPurchase();
    // Opens an address that is not a web page by the creative-open rule.
    void openOutside(const std::string& url);
    // The interaction event and the card held on screen.
    void interaction(bool preventDissolve);
    void alert(const std::string& title, const std::string& message);
    void log(int level, const std::string& text) const;
    std::shared_ptr<ZLVAd> ad() const;
    platform::Application* app() const;

    ZLVMRAIDCompanionAd& card_;
    std::shared_ptr<platform::MailComposer> mailComposer_;
    std::shared_ptr<platform::TextComposer> textComposer_;
};

}  // namespace ads
}  // namespace velquor
