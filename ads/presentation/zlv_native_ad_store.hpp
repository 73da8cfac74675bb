#pragma once
// ZLVNativeAdStore: the store links of a native ad view: the store's web page
// of an app, the in-app store sheet over the app's controller, and an
// engagement's own address. Owned by its view; main thread.
#include <cstdint>
#include <memory>
#include <string>

namespace velquor {
namespace platform {
class StoreSheet;
class ViewController;
}  // namespace platform
namespace ads {

class ZLVCore;

class ZLVNativeAdStore {
public:
    explicit ZLVNativeAdStore(ZLVCore& core);

    // The store's web page of the app: opened when it forms an address the
    // application can open, else a warning. A product identifier that is not
    // all digits forms none.
    void showAppStoreWithProductID(const std::string& productId);
    // The sheet, presented at once over `presenter`.
    void showInAppAppStoreWithProductID(std::uint64_t productId, const std::shared_ptr<platform::ViewController>& presenter);
    // Opened in any case; a warning when the text forms no address that can be opened.
    void showAppStoreWithURL(const std::string& text);
    void productViewControllerDidFinish();

    const std::shared_ptr<platform::StoreSheet>& sheet() const { return sheet_; }
    // The digits of a store product identifier as a number (none: 0).
    static std::uint64_t productNumber(const std::string& productId);
    static bool allDigits(const std::string& text);

private:
    ZLVCore& core_;
    std::shared_ptr<platform::StoreSheet> sheet_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ads
}  // namespace velquor
