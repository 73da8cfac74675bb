#pragma once
// The media cache: the table of assets (kept in Caches/zlv/config/"asset_list_v2"),
// their downloads (at most two at once, only while caching is allowed), retries
// on a back-off, the byte budget kept by pruning least recently referenced
// unreferenced files, and the download rate. addAsset() and the readers are safe
// from any thread; update() and saveAssets() run on the worker.
#include "ads/core/zlv_active_ad.hpp"
#include "ads/core/zlv_asset.hpp"
#include "ads/core/zlv_asset_downloader.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace ads {

class ZLVCore;

// Whether assets may be downloaded now (the configuration decides; none: no).
class ZLVCacheSource {
public:
    virtual ~ZLVCacheSource() = default;
    virtual bool cacheAllowed() = 0;
};

class ZLVAssetManager : public ZLVCorePart {
public:
    static constexpr std::int64_t kDefaultPoolSize = 40000000;
    static constexpr std::int64_t kPruneFloor = 1000000;
    static constexpr std::size_t kMaxRunning = 2;

    explicit ZLVAssetManager(ZLVCore& core, ZLVDownloadSettings settings = {});
    ~ZLVAssetManager() override;

    // The asset with one more reference (made, and its download queued, when
    // new); nothing for a URL shorter than 10 characters.
    std::shared_ptr<ZLVAsset> addAsset(const std::string& url, const std::optional<std::string>& lastModified);
    std::shared_ptr<ZLVAsset> findAsset(const std::string& url, const std::optional<std::string>& lastModified) const;

    void update() override;
    // Starts queued downloads while fewer than kMaxRunning run (and caching is
    // allowed): on each update pass, and as soon as a download ends, so that
    // the next one need not wait for the pass. Worker thread.
    void startQueued();
    void save() override { saveAssets(); }
    // Trims the pool and writes the table when it changed; a failed write keeps
    // it marked changed.
    bool saveAssets();
    void onAssetChanged() { dirty_ = true; }
    void reportDataDownload(std::int64_t bytes);
    // Megabits per second over the last 2 s.
    double downloadRate() const;

    void setCacheSource(std::shared_ptr<ZLVCacheSource> source);
    std::int64_t mediaPoolSize() const { return poolSize_; }
    void setMediaPoolSize(std::int64_t bytes) { poolSize_ = bytes; }
    void setDownloadSettings(ZLVDownloadSettings settings);

    std::size_t queuedDownloads() const;
    std::size_t readyCount() const;
    std::int64_t bytesOnDisk() const;
    std::vector<std::shared_ptr<ZLVAsset>> assets() const;
    std::vector<std::shared_ptr<ZLVAssetDownloader>> downloaders() const;
    // Cancels every download (code 123).
    void cancelAll();
    // Fetches every asset again: cancels every download, empties the queue,
    // purges every asset and queues a download for each.
    void redownloadAll();

private:
    struct Sample {
        platform::WallTime time;
        std::int64_t bytes;
    };
    std::filesystem::path listFile() const;
    std::function<void()> changedHook();
    void prune(std::vector<std::shared_ptr<ZLVAsset>>& all, std::int64_t& used);

    ZLVCore& core_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> dirty_{false};
    bool startingQueued_ = false;  // under lock_
    std::atomic<std::int64_t> poolSize_{kDefaultPoolSize};
    mutable std::recursive_mutex lock_;  // the table, the queue, the source and the settings
    std::vector<std::shared_ptr<ZLVAssetDownloader>> queue_;
    std::map<std::string, std::shared_ptr<ZLVAsset>> assets_;
    std::shared_ptr<ZLVCacheSource> source_;
    ZLVDownloadSettings settings_;
    mutable std::mutex samplesLock_;
    std::deque<Sample> samples_;
};

}  // namespace ads
}  // namespace velquor
