#pragma once
// ZLVAdStoreSheet: the platform's in-app store sheet over the ad, for one
// play's store links: shown over the host with the product loading, closed by
// the user (back to where the play was) or taken away by the stop. Owned by the
// ad's playback. Main thread, under the core lock.
#include <memory>
#include <string>

namespace velquor {
namespace platform {
class StoreSheet;
}
namespace ads {

class ZLVAd;
class ZLVAdPlayback;
class ZLVCore;

class ZLVAdStoreSheet {
public:
    ZLVAdStoreSheet(ZLVAd& ad, ZLVAdPlayback& playback);

    // Nothing for an empty product.
    void show(const std::string& product);
    // The user closed the sheet: the video resumes, or the play goes back to
    // the state it came from.
    void didFinish();
    void dismiss(bool animated);
    bool showing() const;
    void forget() { sheet_.reset(); }

private:
    ZLVAd& ad_;
    ZLVAdPlayback& playback_;
    ZLVCore& core_;
    std::shared_ptr<platform::StoreSheet> sheet_;
};

}  // namespace ads
}  // namespace velquor
