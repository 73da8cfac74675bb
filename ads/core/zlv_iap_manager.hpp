#pragma once
// In-app purchase reports made before the SDK knows its tracking URLs: kept in
// Caches/zlv/config/"in_app_purchases" (a property-list array, oldest first, at
// most 100) until the event queue sends them. Saving runs on the SDK's
// background queue under the SDK lock; reading and clearing happen in the
// queue's pass under the same lock. Also checks the purchase an ad asked for.
#include "ads/core/zlv_context.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVCore;

class ZLVIAPManager {
public:
    static constexpr std::size_t kCacheLimit = 100;

    explicit ZLVIAPManager(ZLVCore& core);

    // Appends the report, asynchronously (on the background queue).
    void saveIAPReport(nlohmann::json report);
    // The same, at once on the calling thread.
    void saveIAPReportNow(const nlohmann::json& report);
    // Nothing (with a warning) when the file is missing or unreadable.
    std::optional<nlohmann::json> cachedIAPReports();
    bool clearIAPReports();

    // The purchase an ad asked for: valid with a product and a quantity of 1 to
    // 10. delegateFinishes: the ad's delegate hears the finished-with-info call.
    // Answers whether it is valid (an invalid one clears the ad info's purchase).
    static bool handleRWIAPRequest(const ZLVContext& context, const std::optional<std::string>& productId,
                                   long quantity, bool delegateFinishes);
    // The same on the current ad info of the core: an invalid request clears its purchase.
    bool handleRWIAPRequest(bool delegateFinishes);

private:
    ZLVCore& core_;
};

}  // namespace ads
}  // namespace velquor
