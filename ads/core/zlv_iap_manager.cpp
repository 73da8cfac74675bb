/*
 * Keeps a capped list of in-app purchase reports in a property-list file and checks the purchase
 * requests ads make. Saving is posted to the core's background queue and then done under the
 * core's recursive lock, as are reads and clears. A save reads the whole array, drops the oldest
 * entries to stay within kCacheLimit, appends the new report and rewrites the file. The request
 * check clears the current ad info's purchase when its product or quantity is out of range.
 */
#include "ads/core/zlv_iap_manager.hpp"

#include "ads/core/zlv_local_event_manager.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {
// The path is recomputed on every call, through the helper that creates it when needed.
std::filesystem::path cacheFile(ZLVCore& core) {
    return ZLVUtilities::getOrCreateZelvaroFilePath(core.context(), "config", "in_app_purchases");
}
}  // namespace

ZLVIAPManager::ZLVIAPManager(ZLVCore& core) : core_(core) {}

void ZLVIAPManager::saveIAPReport(nlohmann::json report) {
    // The report is captured by value; the task also captures this, so the manager must outlive
    // the queued task.
    core_.runInBackground([this, report](const pf::CancelToken&) { saveIAPReportNow(report); });
}

void ZLVIAPManager::saveIAPReportNow(const nlohmann::json& report) {
    auto& context = core_.context();
    // A recursive lock lets a caller that already holds the core lock save directly.
    std::lock_guard<std::recursive_mutex> guard(core_.lock());
    auto file = cacheFile(core_);
    nlohmann::json reports = nlohmann::json::array();
    // A missing, unreadable or non-array file starts an empty list, so the next save replaces it.
    if (auto stored = pf::readPlistFile(file); stored && stored->array()) reports = pf::plistToJson(*stored);
    context.log(zlv_level::info, "Current IAP metadata file contents: " + ZLVUtilities::jsonTextForLog(reports));
    context.log(zlv_level::info, "Adding IAP report to IAP cache: " + ZLVUtilities::jsonTextForLog(report));
    // Trims so the list holds at most kCacheLimit after the append: with 100 stored, 100 - 100 + 1
    // = 1 oldest entry goes, leaving 99 plus the new one; with 105 stored, 6 go.
    if (reports.size() >= kCacheLimit) {
        context.log(zlv_level::warning, "Saved IAP report cache is getting too big. Removing the oldest element");
        reports.erase(reports.begin(), reports.begin() + static_cast<long>(reports.size() - kCacheLimit + 1));
    }
    reports.push_back(report);
    std::error_code ec;
    auto value = ZLVUtilities::stripPlist(reports);
    // Either stripPlist rejecting the array or the write failing is only logged.
    if (value && pf::writePlistFile(file, *value, ec))
        context.log(zlv_level::trace, zlvFormat("Successfully saved %zu IAP report(s) to disk", reports.size()));
    else
        context.log(zlv_level::warning, zlvFormat("Failed to save %zu IAP report(s) to disk", reports.size()));
}

std::optional<nlohmann::json> ZLVIAPManager::cachedIAPReports() {
    std::lock_guard<std::recursive_mutex> guard(core_.lock());
    auto stored = pf::readPlistFile(cacheFile(core_));
    // Missing and non-array files both give nothing, not an empty array.
    if (!stored || !stored->array()) {
        core_.context().log(zlv_level::warning, "Cached IAP report dictionary is nil");
        return std::nullopt;
    }
    return pf::plistToJson(*stored);
}

bool ZLVIAPManager::clearIAPReports() {
    std::lock_guard<std::recursive_mutex> guard(core_.lock());
    std::error_code ec;
    // Clears by writing an empty array rather than deleting the file, so later reads find an
    // array.
    bool ok = pf::writePlistFile(cacheFile(core_), pf::PlistValue(pf::PlistValue::Array{}), ec);
    core_.context().log(ok ? zlv_level::trace : zlv_level::warning,
                        ok ? "Successfully wiped IAP reports from disk" : "Failed to wipe IAP reports from disk");
    return ok;
}

bool ZLVIAPManager::handleRWIAPRequest(const ZLVContext& context, const std::optional<std::string>& productId,
                                       long quantity, bool delegateFinishes) {
    std::string product = productId.value_or("");
    // Quantity must be 1 through 10 inclusive, so 0 or 11 fail; a missing or empty product also
    // fails.
    bool valid = !product.empty() && quantity >= 1 && quantity <= 10;
    if (!valid) {
        context.logPublic(zlv_level::warning, false,
                          zlvFormat("IAP failed. Detecting either an invalid product ID: %s or quantity: %ld",
                                    productId ? product.c_str() : "(null)", quantity));
        return false;
    }
    // A valid request is accepted either way; without the finished-with-info delegate only the log
    // level and wording change.
    if (delegateFinishes)
        context.logPublic(zlv_level::info, false,
                          zlvFormat("IAP initiated for product ID: %s with quantity: %ld", product.c_str(), quantity));
    else
        context.logPublic(zlv_level::warning, false,
                          zlvFormat("IAP initiated for product ID: %s with quantity: %ld but you have not "
                                    "implemented the necessary onZelvaroAdFinishedWithInfo: callback",
                                    product.c_str(), quantity));
    return true;
}

bool ZLVIAPManager::handleRWIAPRequest(bool delegateFinishes) {
    auto& notices = core_.localEvents();
    ZelvaroAdInfo info = notices.currentAdInfo();
    std::optional<std::string> product;
    // An empty product id becomes absent, so the log shows (null).
    if (!info.iapProductID.empty()) product = info.iapProductID;
    bool valid = handleRWIAPRequest(core_.context(), product, info.iapQuantity, delegateFinishes);
    // On failure the copy with its purchase cleared replaces the current ad info.
    if (!valid) {
        info.clearIAPInfo();
        notices.setCurrentAdInfo(info);
    }
    return valid;
}

}  // namespace ads
}  // namespace velquor
