#pragma once
// The social compose sheet: a controller shown over another one that posts a
// text, with web addresses attached, to one social service the device has an
// account for. Each service has a text limit, and every attached address takes
// a fixed room of it; the sheet refuses a text or an address that does not fit,
// and any change once it is shown. Its completion handler hears whether the
// user posted (done) or cancelled; the sheet takes itself away first.
// The sheets service says whether the platform has the sheet at all and which
// services are set up on the device (the device's flags), and makes sheets.
// The headless sheets play the user's part by themselves on a later turn of
// the run loop (done, cancel, or nothing until a test calls finish()) and
// record what was posted. Main thread.
#include "platform/device.hpp"
#include "platform/view_controller.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

enum class SocialResult { cancelled = 0, done = 1 };
enum class SocialUserAction { done, cancel, none };

// The service a page names: "facebook", "twitter" or "sina weibo", exactly
// (case counts); none for any other name.
std::optional<SocialService> socialServiceNamed(const std::string& name);

// In characters (code points); a text limit of 0 means no limit.
struct SocialLimits {
    std::size_t textLimit = 0;
    std::size_t urlRoom = 0;  // what one attached address takes of the limit
};
SocialLimits socialLimits(SocialService service);

struct SocialPost {
    SocialService service;
    std::string text;
    std::vector<std::string> urls;
};

class SocialSheet : public ViewController {
public:
    using Completion = std::function<void(SocialResult)>;

    SocialService service() const { return service_; }
    const SocialLimits& limits() const { return limits_; }
    // Answers false, and keeps what it had, when the text does not fit beside
    // the attached addresses, or once the sheet is shown or finished.
    bool setInitialText(std::string text);
    // Answers false when the address is no absolute one, one more address does
    // not fit beside the text, or once the sheet is shown or finished.
    bool addUrl(std::string url);
    const std::string& text() const { return text_; }
    const std::vector<std::string>& urls() const { return urls_; }

    Completion completionHandler;

    // Ends the sheet as the user would, once: done posts; the sheet takes
    // itself away, then the completion handler hears the result.
    void finish(SocialResult result);
    bool finished() const { return finished_; }

protected:
    SocialSheet(SocialService service, SocialLimits limits) : service_(service), limits_(limits) {}
    virtual void post() = 0;

private:
    bool editable() const { return !finished_ && coveredBy() == nullptr; }
    bool fits(const std::string& text, std::size_t urlCount) const;

    SocialService service_;
    SocialLimits limits_;
    std::string text_;
    std::vector<std::string> urls_;
    bool finished_ = false;
};

class SocialSheets {
public:
    virtual ~SocialSheets() = default;
    // Whether the platform has the compose sheet at all.
    virtual bool sheetAvailable() const = 0;
    // Whether the service is set up on the device (and the sheet is there).
    virtual bool isAvailable(SocialService service) const = 0;
    // A new sheet for the service; null when it is not available.
    virtual std::shared_ptr<SocialSheet> makeSheet(SocialService service) = 0;
};

class HeadlessSocialSheets : public SocialSheets {
public:
    // The services set up are the device's flags.
    explicit HeadlessSocialSheets(const Device& device) : device_(device) {}

    bool sheetAvailable() const override { return sheetAvailable_; }
    bool isAvailable(SocialService service) const override;
    std::shared_ptr<SocialSheet> makeSheet(SocialService service) override;

    void setSheetAvailable(bool available) { sheetAvailable_ = available; }
    // What the user does with each sheet shown from now on.
    void setUserAction(SocialUserAction action) { action_ = action; }
    // A window that draws the sheets for a person to answer (in place of the
    // user's action); null: the user's action.
    void setOnSheetShown(std::function<void(const std::shared_ptr<SocialSheet>&)> shown) {
        onSheetShown_ = std::move(shown);
    }
    // The posts that went out, oldest first.
    const std::vector<SocialPost>& posts() const { return *posts_; }
    // Every sheet made, oldest first.
    const std::vector<std::shared_ptr<SocialSheet>>& sheets() const { return sheets_; }

private:
    const Device& device_;
    bool sheetAvailable_ = true;
    SocialUserAction action_ = SocialUserAction::done;
    std::function<void(const std::shared_ptr<SocialSheet>&)> onSheetShown_;
    std::shared_ptr<std::vector<SocialPost>> posts_ = std::make_shared<std::vector<SocialPost>>();
    std::vector<std::shared_ptr<SocialSheet>> sheets_;
};

}  // namespace platform
}  // namespace velquor
