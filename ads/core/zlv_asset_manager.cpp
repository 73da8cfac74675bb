/*
 * Keeps the table of assets keyed by ZLVAsset::keyFor(url, lastModified), loads it from the list
 * file when built, and writes it back from saveAssets() whenever dirty_ is set. addAsset() either
 * adds a reference to an existing asset or creates the asset and queues a downloader for it.
 * update() queues a retry for each asset that is not ready, not executing and due for an attempt,
 * then calls startQueued(), which starts queued downloads while fewer than kMaxRunning run and the
 * cache source allows. saveAssets() first prunes unreferenced, idle assets, least recently
 * referenced first, while the bytes on disk exceed the pool size. The recursive lock_ guards the
 * table, queue, source and settings; samples_ has its own lock and feeds downloadRate().
 */
#include "ads/core/zlv_asset_manager.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_event.hpp"
#include "ads/core/zlv_utilities.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace velquor {
namespace ads {

namespace pf = platform;

// No lock is taken here, since nothing else can reach the object yet. Restored assets get no
// downloader at this point; update()'s retry pass queues the ones that are not ready once they are
// due.
ZLVAssetManager::ZLVAssetManager(ZLVCore& core, ZLVDownloadSettings settings) : core_(core), settings_(settings) {
    auto& context = core_.context();
    auto stored = pf::readPlistFile(listFile());
    // An unreadable entry is skipped and the valid ones are still kept. A file that exists but
    // does not parse as an array leaves the table empty.
    if (stored && stored->array()) {
        for (const auto& item : *stored->array()) {
            auto asset = ZLVAsset::fromDictionary(context, item, changedHook());
            if (asset)
                assets_[asset->key()] = asset;
            else
                context.log(zlv_level::warning, "Skipped an unreadable entry of the asset list file");
        }
    } else if (std::filesystem::exists(listFile())) {
        context.log(zlv_level::warning, "Could not read the asset list file");
    }
}

// Assets can outlive the manager and still hold its hook; clearing the shared flag turns those
// hooks into no-ops instead of writes to a destroyed dirty_.
ZLVAssetManager::~ZLVAssetManager() {
    *alive_ = false;
}

std::function<void()> ZLVAssetManager::changedHook() {
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    // The hook holds only a weak pointer to the flag, so it sets dirty_ only while the flag still
    // exists and is true.
    return [this, alive] {
        if (auto a = alive.lock(); a && *a) dirty_ = true;
    };
}

namespace {

// A reference date as the pruning lines show it: "2024-01-01 00:00:00 +0000".
std::string referenceText(const std::optional<pf::WallTime>& when) {
    // "(null)" stands for an asset that has never been referenced.
    if (!when) return "(null)";
    std::time_t seconds = std::chrono::system_clock::to_time_t(*when);
    std::tm parts{};
    // The time is broken down in UTC, which makes the fixed "+0000" suffix correct.
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

}  // namespace

std::filesystem::path ZLVAssetManager::listFile() const {
    return ZLVUtilities::getOrCreateZelvaroFilePath(core_.context(), "config", "asset_list_v2");
}

std::shared_ptr<ZLVAsset> ZLVAssetManager::addAsset(const std::string& url,
                                                    const std::optional<std::string>& lastModified) {
    // A URL shorter than 10 characters is rejected before any key is built or the lock is taken.
    if (url.size() < 10) return nullptr;
    std::string key = ZLVAsset::keyFor(url, lastModified);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = assets_.find(key);
    // An equal key means the same URL and lastModified, so a duplicate add only counts one more
    // reference and never queues a second download.
    if (it != assets_.end()) {
        it->second->addReference();
        return it->second;
    }
    auto asset = std::make_shared<ZLVAsset>(core_.context(), url, lastModified, changedHook());
    assets_[key] = asset;
    // The download is only queued here; it starts in startQueued(), either on the next update() or
    // when another download ends.
    queue_.push_back(std::make_shared<ZLVAssetDownloader>(core_, *this, asset, settings_));
    dirty_ = true;
    return asset;
}

std::shared_ptr<ZLVAsset> ZLVAssetManager::findAsset(const std::string& url,
                                                     const std::optional<std::string>& lastModified) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = assets_.find(ZLVAsset::keyFor(url, lastModified));
    return it == assets_.end() ? nullptr : it->second;
}

void ZLVAssetManager::update() {
    auto& context = core_.context();
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (auto& [key, asset] : assets_) {
            // An asset that is executing already has a downloader, so this check keeps each asset
            // to one download at a time.
            if (asset->ready() || asset->executing || !asset->isReadyForDownloadAttempt()) continue;
            context.log(zlv_level::warning, "Retrying download for asset " + asset->description());
            queue_.push_back(std::make_shared<ZLVAssetDownloader>(core_, *this, asset, settings_));
        }
    }
    startQueued();
    // Samples older than 2 s are dropped, which is the same window that downloadRate() sums over.
    auto limit = context.clock().wallNow() - std::chrono::seconds(2);
    std::lock_guard<std::mutex> guard(samplesLock_);
    while (!samples_.empty() && samples_.front().time < limit) samples_.pop_front();
}

void ZLVAssetManager::startQueued() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A download that ends while it starts comes back here: the outer call goes on.
    if (startingQueued_) return;
    // Reaching startQueued() again from the same thread gets past the recursive lock, but this
    // flag makes that nested call return at once.
    startingQueued_ = true;
    // The guard clears the flag on every return path, including the early return when caching is
    // not allowed.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{startingQueued_};
    // Finished downloaders are removed even when nothing may start, so queuedDownloads() counts
    // only pending and running ones.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [](const auto& d) { return d->finished(); }),
                 queue_.end());
    std::size_t running = 0;
    for (const auto& d : queue_)
        if (d->executing()) ++running;
    if (!source_ || !source_->cacheAllowed()) return;
    // Copies: a downloader that finishes at once must not change the list under us.
    auto pending = queue_;
    for (auto& d : pending) {
        // For example, with one download running and kMaxRunning at 2, exactly one more is
        // started.
        if (running >= kMaxRunning) break;
        if (d->executing() || d->finished()) continue;
        d->start();
        ++running;
    }
}

void ZLVAssetManager::reportDataDownload(std::int64_t bytes) {
    std::lock_guard<std::mutex> guard(samplesLock_);
    samples_.push_back({core_.context().clock().wallNow(), bytes});
}

double ZLVAssetManager::downloadRate() const {
    auto limit = core_.context().clock().wallNow() - std::chrono::seconds(2);
    std::lock_guard<std::mutex> guard(samplesLock_);
    std::int64_t sum = 0;
    for (const auto& s : samples_)
        if (s.time > limit) sum += s.bytes;
    // The byte count is turned into megabits and divided by the 2 s window. For example, 500000
    // bytes in the window gives 500000*8*0.5/1e6 = 2.0 Mb/s.
    return static_cast<double>(sum) * 8 * 0.5 / 1000000;
}

bool ZLVAssetManager::saveAssets() {
    // dirty_ is cleared before the write, so a change made during the write sets it again; a
    // failed write sets it again explicitly.
    if (!dirty_) return true;
    auto& context = core_.context();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    context.log(zlv_level::trace, zlvFormat("AssetManager is saving metadata on %zu assets", assets_.size()));
    dirty_ = false;
    std::vector<std::shared_ptr<ZLVAsset>> all;
    std::int64_t used = 0;
    for (auto& [key, asset] : assets_) {
        all.push_back(asset);
        used += asset->bytesOnDisk();
    }
    // Pruning runs only when the pool size is above kPruneFloor (1000000), so a smaller pool size
    // turns pruning off. For example, with the default of 40000000 and 45000000 bytes used,
    // pruning starts.
    if (poolSize_ > kPruneFloor && used > poolSize_) prune(all, used);
    pf::PlistValue::Array items;
    // The table is written after pruning, so pruned assets are left out of the file.
    for (const auto& [key, asset] : assets_) items.push_back(asset->getDictionaryDescription());
    std::error_code ec;
    if (!pf::writePlistFile(listFile(), pf::PlistValue(std::move(items)), ec)) {
        dirty_ = true;
        context.log(zlv_level::warning, "AssetManager failed to save metadata: " + ec.message());
        return false;
    }
    context.log(zlv_level::trace, zlvFormat("AssetManager finished saving metadata on %zu assets", assets_.size()));
    return true;
}

void ZLVAssetManager::prune(std::vector<std::shared_ptr<ZLVAsset>>& all, std::int64_t& used) {
    auto& context = core_.context();
    // Assets never referenced sort first, then the oldest reference comes before newer ones. The
    // stable sort keeps key order among equal entries.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        auto x = a->lastReference(), y = b->lastReference();
        if (!x || !y) return !x && y;
        return *x < *y;
    });
    for (auto& asset : all) {
        // The walk can end still over budget when every remaining asset is referenced or being
        // fetched.
        if (used <= poolSize_) break;
        // Held assets, and those being fetched, stay; a download still waiting goes with its asset.
        if (asset->referenceCount() > 0) continue;
        bool fetching = std::any_of(queue_.begin(), queue_.end(),
                                    [&](const auto& d) { return d->asset() == asset && d->executing(); });
        if (fetching) continue;
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const auto& d) { return d->asset() == asset; }),
                     queue_.end());
        asset->executing = false;
        // The reference text is built once, before purge(), and shared by both log lines. The copy
        // held in `all` keeps the asset alive after it is erased from the table.
        const std::string referenced = referenceText(asset->lastReference());
        context.log(zlv_level::trace, zlvFormat("Pruning asset to trim media pool (max size: %lld; asset count: %zu), "
                                                "asset: %s; last_reference: %s",
                                                static_cast<long long>(poolSize_.load()), assets_.size(),
                                                asset->description().c_str(), referenced.c_str()));
        assets_.erase(asset->key());
        // bytesOnDisk() is subtracted before purge() is called on the asset.
        used -= asset->bytesOnDisk();
        asset->purge();
        context.log(zlv_level::trace, zlvFormat("Pruning least recently used asset to shrink media pool (new media "
                                                "pool size: %lld; asset count: %zu), asset: %s; last_reference=%s",
                                                static_cast<long long>(used), assets_.size(),
                                                asset->description().c_str(), referenced.c_str()));
    }
}

void ZLVAssetManager::setCacheSource(std::shared_ptr<ZLVCacheSource> source) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    source_ = std::move(source);
}

void ZLVAssetManager::setDownloadSettings(ZLVDownloadSettings settings) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    settings_ = settings;
}

std::size_t ZLVAssetManager::queuedDownloads() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return queue_.size();
}

std::size_t ZLVAssetManager::readyCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(assets_.begin(), assets_.end(), [](const auto& kv) { return kv.second->ready(); }));
}

std::int64_t ZLVAssetManager::bytesOnDisk() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::int64_t sum = 0;
    for (const auto& [key, asset] : assets_) sum += asset->bytesOnDisk();
    return sum;
}

std::vector<std::shared_ptr<ZLVAsset>> ZLVAssetManager::assets() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<std::shared_ptr<ZLVAsset>> out;
    for (const auto& [key, asset] : assets_) out.push_back(asset);
    return out;
}

std::vector<std::shared_ptr<ZLVAssetDownloader>> ZLVAssetManager::downloaders() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return queue_;
}

void ZLVAssetManager::cancelAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& d : queue_)
        if (!d->finished()) d->cancel();
}

void ZLVAssetManager::redownloadAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The queue is cleared after cancelling so the cancelled downloaders no longer count toward
    // running. The new downloaders start only through startQueued().
    cancelAll();
    queue_.clear();
    for (auto& [key, asset] : assets_) {
        asset->executing = false;
        asset->purge();
        queue_.push_back(std::make_shared<ZLVAssetDownloader>(core_, *this, asset, settings_));
    }
    dirty_ = true;
}

}  // namespace ads
}  // namespace velquor
