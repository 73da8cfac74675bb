/*
 * Opens an app's store destinations for a native ad view: a web store page built from the core's
 * base address and a numeric product identifier, an engagement's own address, or an in-app store
 * sheet over a caller's controller. Failures are only logged through the core's context. The sheet
 * stays in sheet_ until its finish callback withdraws it, and the shared alive_ flag lets late
 * callbacks find the store gone.
 */
#include "ads/presentation/zlv_native_ad_store.hpp"

#include "ads/core/zlv_core.hpp"
#include "platform/store_sheet.hpp"
#include "platform/url.hpp"
#include "platform/view_controller.hpp"

#include <cerrno>
#include <cstdlib>

namespace velquor {
namespace ads {

namespace pf = velquor::platform;

ZLVNativeAdStore::ZLVNativeAdStore(ZLVCore& core) : core_(core) {}

bool ZLVNativeAdStore::allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::uint64_t ZLVNativeAdStore::productNumber(const std::string& productId) {
    // Checked first because strtoull would otherwise accept leading spaces, a sign or trailing
    // text; "12a" gives 0 here, not 12.
    if (!allDigits(productId)) return 0;
    errno = 0;
    const unsigned long long n = std::strtoull(productId.c_str(), nullptr, 10);
    // A value beyond unsigned long long's range sets ERANGE and maps to 0, the same as no number.
    return errno == ERANGE ? 0 : static_cast<std::uint64_t>(n);
}

void ZLVNativeAdStore::showAppStoreWithProductID(const std::string& productId) {
    const std::string address = core_.appStoreWebAddress() + productId;
    // Short-circuits: an identifier that is not all digits never reaches parsing or the open, and
    // any of the three failing falls through to the warning.
    if (allDigits(productId) && pf::Url::parse(address) && core_.application().openExternally(address)) return;
    core_.context().log(zlv_level::warning,
                        zlvFormat("Could not form a valid URL with product id: %s", productId.c_str()));
}

void ZLVNativeAdStore::showInAppAppStoreWithProductID(std::uint64_t productId,
                                                      const std::shared_ptr<pf::ViewController>& presenter) {
    auto sheet = core_.storeService().makeSheet();
    const std::string id = std::to_string(productId);
    auto& context = core_.context();
    if (!sheet || !presenter) {
        context.log(zlv_level::error, zlvFormat("Could not display In-App AppStore for product ID %s because of error %s",
                                                id.c_str(), "the store sheet is not available"));
        return;
    }
    sheet_ = sheet;
    // Callbacks hold only a weak copy of alive_, which dies with this store, so a finish or load
    // result arriving afterwards does nothing.
    std::weak_ptr<bool> alive = alive_;
    sheet->onFinish = [this, alive](pf::StoreSheet&) {
        if (alive.lock()) productViewControllerDidFinish();
    };
    ZLVCore* core = &core_;
    // Logs only a failure: success with an empty error is silent, and a failure with no error text
    // logs "(null)".
    sheet->loadProduct({{pf::kStoreItemIdentifierKey, id}}, [core, alive, id](bool loaded, const std::string& error) {
        if (!alive.lock() || (loaded && error.empty())) return;
        core->context().log(zlv_level::error,
                            zlvFormat("Could not display In-App AppStore for product ID %s because of error %s",
                                      id.c_str(), error.empty() ? "(null)" : error.c_str()));
    });
    // Presented at once, before the product has finished loading.
    presenter->cover(sheet, true);
}

void ZLVNativeAdStore::showAppStoreWithURL(const std::string& text) {
    const bool forms = pf::Url::parse(text).has_value();
    // The open is tried even when the text does not parse; either failure gives the warning.
    const bool opened = core_.application().openExternally(text);
    if (!forms || !opened)
        core_.context().log(zlv_level::warning,
                            zlvFormat("Could not form valid URL from Instant-Feed engagement data string: %s",
                                      text.c_str()));
}

void ZLVNativeAdStore::productViewControllerDidFinish() {
    core_.context().log(zlv_level::info, "Dismissing In-App AppStore view");
    // Moving out empties sheet_ first, so a second finish finds nothing to withdraw.
    auto sheet = std::move(sheet_);
    if (sheet) sheet->withdraw(true);
}

}  // namespace ads
}  // namespace velquor
