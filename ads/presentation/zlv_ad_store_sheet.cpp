/*
 * Opens the platform store sheet over the ad for a product id. It enters kStoreSheet with enter,
 * so the earlier state stays in lastState_, then pauses the video and covers the host with the
 * sheet. The sheet's finish callback acts only while the same play still has a sheet showing, and
 * didFinish then dismisses the sheet and returns to the earlier state or resumes the video.
 */
#include "ads/presentation/zlv_ad_store_sheet.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_root_view_controller.hpp"
#include "platform/store_sheet.hpp"
#include "platform/thread_check.hpp"

#include <mutex>

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}  // namespace

ZLVAdStoreSheet::ZLVAdStoreSheet(ZLVAd& ad, ZLVAdPlayback& playback)
    : ad_(ad), playback_(playback), core_(ad.core()) {}

bool ZLVAdStoreSheet::showing() const {
    Guard guard(core_.lock());
    return sheet_ != nullptr;
}

void ZLVAdStoreSheet::show(const std::string& product) {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    // An empty product, or a service that gives no sheet, leaves the state unchanged.
    if (product.empty()) return;
    auto& context = core_.context();
    context.log(zlv_level::info, zlvFormat("Opening store for product id %s", product.c_str()));
    auto sheet = core_.storeService().makeSheet();
    if (!sheet) {
        context.log(zlv_level::error, "The in-app store sheet is not available");
        return;
    }
    playback_.enter(ZLVAdPlayback::kStoreSheet);
    sheet_ = sheet;
    std::weak_ptr<ZLVAd> weak = ad_.shared_from_this();
    const std::uint64_t number = playback_.playNumber();
    std::weak_ptr<void> alive = core_.aliveToken();
    // Acts only while the ad and core live, the play number is still the same and a sheet is still
    // showing.
    sheet->onFinish = [weak, alive, number](pf::StoreSheet&) {
        auto ad = weak.lock();
        if (ad && alive.lock() && ad->playback().playNumber() == number && ad->isShowingAppStore())
            ad->core().trap([&ad] { ad->productViewControllerDidFinish(); });
    };
    if (auto* v = playback_.videoControl()) v->pause(false);
    // The load result is only logged; a failed load leaves the sheet up and the state kStoreSheet.
    sheet->loadProduct({{pf::kStoreItemIdentifierKey, product}}, [weak, alive, product](bool loaded,
                                                                                      const std::string& error) {
        auto ad = weak.lock();
        if (!ad || !alive.lock()) return;
        const auto* log = &ad->core().context();
        if (!loaded || !error.empty())
            log->log(zlv_level::error, zlvFormat("Could not display In-App App Store for product %s because of error %s",
                                                 product.c_str(), error.empty() ? "(null)" : error.c_str()));
        else
            log->log(zlv_level::info, zlvFormat("Started displaying product info, result was %d", loaded ? 1 : 0));
    });
    core_.rootViewController()->cover(sheet, true);
}

// No lock and no showing check: the host always dismisses, and the sheet reference is dropped.
void ZLVAdStoreSheet::dismiss(bool animated) {
    VQ_REQUIRE_MAIN_THREAD();
    core_.rootViewController()->dismissViewController(animated);
    sheet_ = nullptr;
}

void ZLVAdStoreSheet::didFinish() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    if (!sheet_) return;
    dismiss(true);
    core_.application().setStatusBarConcealed(true);
    core_.context().log(zlv_level::info, "productViewControllerDidFinish");
    // State goes back by direct assignment, with no onStateChange notice, and lastState_ becomes
    // kStoreSheet. From video it resumes through resumeVideo instead.
    if (ad_.lastState_ != ZLVAdPlayback::kVideo) {
        ad_.state_ = ad_.lastState_;
        ad_.lastState_ = ZLVAdPlayback::kStoreSheet;
    } else {
        playback_.resumeVideo();
    }
}

}  // namespace ads
}  // namespace velquor
