#pragma once
// One cached media file: a URL and its last-modified stamp, the file it is kept
// in (Caches/zlv/assets), its references and its download state. Made and
// referenced from the main thread and the worker; its download state changes on
// the worker. Every member is safe from any thread.
#include "ads/core/zlv_context.hpp"
#include "platform/property_list.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace platform {
class Image;
}
namespace ads {

class ZLVAsset {
public:
    // `changed` marks the manager's table as changed.
    ZLVAsset(ZLVContext& context, std::string url, const std::optional<std::string>& lastModified,
             std::function<void()> changed);
    // Nothing when a key is missing or of the wrong type.
    static std::shared_ptr<ZLVAsset> fromDictionary(ZLVContext& context, const platform::PlistValue& value,
                                                    std::function<void()> changed);
    platform::PlistValue getDictionaryDescription() const;
    std::string description() const;

    // sha1 of "<url>_<last-modified>" (a missing last-modified counts as "").
    static std::string keyFor(const std::string& url, const std::optional<std::string>& lastModified);
    // "asset_<key>.<ext>": the URL path's extension when it is 1 to 10 ASCII
    // letters or digits, else "dat".
    static std::string fileNameFor(const std::string& key, const std::string& url);
    static double backoffSeconds(int attempts);

    void addReference();
    void dereference();
    bool isReadyForDownloadAttempt();
    void onStartDownload();
    void moreBytesDownloaded(std::int64_t n) { bytesDownloaded_ += n; }
    void resetBytesDownloaded() { bytesDownloaded_ = 0; }
    void finishedDownload();
    void purge();

    const std::string& key() const { return key_; }
    const std::string& url() const { return url_; }
    const std::string& fileName() const { return fileName_; }
    std::filesystem::path contentPath() const;
    std::optional<std::string> text() const;
    // "file://" and the content path.
    std::string contentURL() const;
    // The cached picture (PNG or JPEG), none when not ready or unreadable;
    // scaledImage reads it as art of `scale` pixels per point (below 1: 1).
    std::shared_ptr<platform::Image> image() const;
    std::shared_ptr<platform::Image> scaledImage(double scale) const;
    int referenceCount() const { return references_; }
    int downloadAttempts() const { return attempts_; }
    std::optional<platform::WallTime> lastReference() const;
    void setLastDownloadAttempt(std::optional<platform::WallTime> t);
    std::int64_t bytesOnDisk() const { return bytesOnDisk_; }
    bool ready() const { return ready_; }
    std::atomic<bool> executing{false};

private:
    ZLVAsset(ZLVContext& context, std::function<void()> changed) : context_(context), changed_(std::move(changed)) {}
    void markChanged() const {
        if (changed_) changed_();
    }

    ZLVContext& context_;
    std::function<void()> changed_;
    std::string key_;
    std::string url_;
    std::atomic<int> references_{0};
    std::atomic<int> attempts_{0};
    mutable std::mutex lock_;  // the dates
    std::optional<platform::WallTime> lastAttempt_;
    std::optional<platform::WallTime> lastReference_;
    std::atomic<std::int64_t> bytesDownloaded_{0};
    std::atomic<std::int64_t> bytesOnDisk_{0};
    std::atomic<bool> ready_{false};
    std::string fileName_;
};

}  // namespace ads
}  // namespace velquor
