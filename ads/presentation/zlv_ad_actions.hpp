#pragma once
// ZLVAdActions: what the elements and the user ask of the ad being played -
// the action words of buttons and cards, closing, skipping, cancelling, the
// in-app purchase engagement - turned into the playback's moves. Owned by its
// ad, which forwards these calls. Main thread, under the core lock.
#include "ads/presentation/zlv_ad_action.hpp"

#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVAd;
class ZLVBrowserControl;

class ZLVAdActions {
public:
    explicit ZLVAdActions(ZLVAd& ad) : ad_(ad) {}

    // The action word (any case, first match wins; "rwiap" anywhere in it,
    // case-sensitive), else the type: "url" opens the browser, "open_store" the
    // store sheet or the system.
    void performAction(const std::string& action, const std::string& type);
    void performAction(const ZLVAdAction& action);
    // The same, ending the ad when the browser it opens closes.
    void performFinalAction(const std::string& action, const std::string& type);
    // Once per play: the "continue" event, then the post-pop-up or the stop.
    void closeAd();
    void skipAd();
    // A video that never got going ends the play as not shown and expires the
    // ad; one that stalled after it played ends it as a cancel.
    void cancelAd();
    void iapTriggeredWithEngagementType(int type);
    // The store's product identifier in an address: "?id=<digits>", else the
    // digits after "/id" up to "?"; at least two digits, else none.
    std::optional<std::string> parseStoreIDFromURL(const std::optional<std::string>& url) const;

private:
    // Logs and answers true when the play already stopped.
    bool ignoredAfterStop(const char* what) const;
    // "browser_close": the browser goes; the final action continues, else the
    // video or the end card comes back.
    void closeBrowser(ZLVBrowserControl* browser);
    // "open_store": the store sheet where it may show, else the system.
    void openStore(const std::string& address);

    ZLVAd& ad_;
};

}  // namespace ads
}  // namespace velquor
