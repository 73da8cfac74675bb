/*
 * Keeps one cached download's identity, file location and download state, and saves and restores
 * it as a property-list dictionary. The key hashes the URL with its last-modified stamp, and the
 * file name embeds the key, so a changed stamp gives a new file. A download goes through
 * onStartDownload, the byte reports, then finishedDownload, while purge deletes the file and
 * returns the asset to its not-ready start. Every change worth saving calls the manager's changed
 * callback.
 */
#include "ads/core/zlv_asset.hpp"

#include "platform/view_image.hpp"

#include "ads/core/zlv_event.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/files.hpp"
#include "platform/url.hpp"

#include <cctype>

namespace velquor {
namespace ads {

namespace pf = platform;

ZLVAsset::ZLVAsset(ZLVContext& context, std::string url, const std::optional<std::string>& lastModified,
                   std::function<void()> changed)
    : context_(context), changed_(std::move(changed)), url_(std::move(url)) {
    // The key is computed first because the file name embeds it. A new asset starts with one
    // reference, stamped now.
    key_ = keyFor(url_, lastModified);
    references_ = 1;
    lastReference_ = context_.clock().wallNow();
    fileName_ = fileNameFor(key_, url_);
    context_.log(zlv_level::trace, "Creating asset with url " + url_);
}

std::string ZLVAsset::keyFor(const std::string& url, const std::optional<std::string>& lastModified) {
    return ZLVUtilities::sha1(url + "_" + lastModified.value_or(""));
}

std::string ZLVAsset::fileNameFor(const std::string& key, const std::string& url) {
    std::string ext = "dat";
    if (auto parsed = pf::Url::parse(url)) {
        std::string path = parsed->path;
        auto slash = path.rfind('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        auto dot = last.rfind('.');
        if (dot != std::string::npos) {
            std::string candidate = last.substr(dot + 1);
            bool plain = !candidate.empty() && candidate.size() <= 10;
            for (unsigned char c : candidate)
                if (c >= 0x80 || !std::isalnum(c)) plain = false;
            if (plain) ext = candidate;
        }
    }
    return "asset_" + key + "." + ext;
}

std::shared_ptr<ZLVAsset> ZLVAsset::fromDictionary(ZLVContext& context, const pf::PlistValue& value,
                                                   std::function<void()> changed) {
    auto text = [&](const char* k) -> const std::string* {
        const auto* v = value.find(k);
        return v ? v->text() : nullptr;
    };
    auto number = [&](const char* k) -> std::optional<std::int64_t> {
        const auto* v = value.find(k);
        return v ? v->asInteger() : std::nullopt;
    };
    const auto* key = text("key");
    const auto* url = text("url");
    const auto* file = text("file_name");
    const auto* ready = value.find("ready");
    auto downloaded = number("bytes_downloaded"), onDisk = number("bytes_on_disk"), attempts = number("download_attempts");
    // Any missing or mistyped required field, including a ready value that is not a boolean,
    // discards the whole record.
    if (!key || !url || !file || !ready || !ready->boolean() || !downloaded || !onDisk || !attempts) return nullptr;
    // Only names this system makes are trusted as file names.
    if (file->find('/') != std::string::npos || file->rfind("asset_", 0) != 0) return nullptr;
    std::shared_ptr<ZLVAsset> asset(new ZLVAsset(context, std::move(changed)));
    asset->key_ = *key;
    asset->url_ = *url;
    asset->fileName_ = *file;
    asset->attempts_ = static_cast<int>(*attempts);
    asset->bytesDownloaded_ = *downloaded;
    if (const auto* d = value.find("last_reference"); d && d->date())
        asset->lastReference_ = fromEpochSeconds(d->date()->seconds);
    std::error_code ec;
    auto size = std::filesystem::file_size(asset->contentPath(), ec);
    // A stored on-disk size of zero is replaced by the file's real size, or by 0 when the file
    // cannot be measured.
    asset->bytesOnDisk_ = *onDisk != 0 ? *onDisk : (ec ? 0 : static_cast<std::int64_t>(size));
    // A ready asset whose file went is not ready.
    asset->ready_ = *ready->boolean() && !ec;
    context.log(zlv_level::trace, "zelvaro asset loaded from history: " + *url);
    return asset;
}

pf::PlistValue ZLVAsset::getDictionaryDescription() const {
    pf::PlistValue::Dictionary d;
    d["key"] = key_;
    d["url"] = url_;
    d["file_name"] = fileName_;
    d["ready"] = ready_.load();
    d["bytes_downloaded"] = pf::PlistValue(static_cast<std::int64_t>(bytesDownloaded_));
    d["bytes_on_disk"] = pf::PlistValue(static_cast<std::int64_t>(bytesOnDisk_));
    d["download_attempts"] = attempts_.load();
    // last_reference is written only when set. fromDictionary leaves it empty when the entry is
    // absent or is not a date.
    if (auto t = lastReference()) d["last_reference"] = pf::PlistValue::Date{toEpochSeconds(*t)};
    return pf::PlistValue(std::move(d));
}

std::string ZLVAsset::description() const {
    return zlvFormat("ZLVAsset <%p>; key: %s; URL: %s", static_cast<const void*>(this), key_.c_str(), url_.c_str());
}

std::filesystem::path ZLVAsset::contentPath() const {
    return ZLVUtilities::getOrCreateZelvaroFilePath(context_, "assets", fileName_);
}

std::optional<std::string> ZLVAsset::text() const {
    return pf::readFile(contentPath());
}

std::string ZLVAsset::contentURL() const { return "file://" + contentPath().string(); }

std::shared_ptr<platform::Image> ZLVAsset::image() const { return scaledImage(1.0); }

std::shared_ptr<platform::Image> ZLVAsset::scaledImage(double scale) const {
    if (!ready_) return nullptr;
    // Scales below 1 are raised to 1, so 0.5 loads as 1x art.
    return platform::Image::fromFile(contentPath().string(), scale >= 1.0 ? scale : 1.0);
}

void ZLVAsset::addReference() {
    ++references_;
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastReference_ = context_.clock().wallNow();
    }
    markChanged();
}

void ZLVAsset::dereference() {
    int n = references_.load();
    // The compare-exchange loop decrements only while the count is positive, so extra dereferences
    // stop at zero. A failed exchange reloads n and retries.
    while (n > 0 && !references_.compare_exchange_weak(n, n - 1)) {
    }
}

double ZLVAsset::backoffSeconds(int attempts) {
    static const double waits[] = {0, 2, 60, 300, 1200, 3600, 7200};
    // Worked cases: 0 attempts wait 0 s, 1 waits 2 s, 3 wait 300 s and 6 wait 7200 s. Seven or
    // more wait 9600 s, and negatives use the first entry.
    return attempts < 7 ? waits[attempts < 0 ? 0 : attempts] : 9600;
}

bool ZLVAsset::isReadyForDownloadAttempt() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!lastAttempt_) return true;
    auto now = context_.clock().wallNow();
    // A last attempt in the future means the wall clock moved back. Clamping it to now keeps the
    // backoff from stretching out.
    if (*lastAttempt_ > now) {
        context_.log(zlv_level::warning, "Time manipulation detected, correcting asset download time stamps");
        lastAttempt_ = now;
    }
    // The asset is ready once the last attempt is strictly older than the backoff for the current
    // count. onStartDownload counts the attempt first, so after the first try the next one waits
    // more than 2 seconds.
    return *lastAttempt_ < now - std::chrono::duration_cast<pf::WallTime::duration>(
                                     std::chrono::duration<double>(backoffSeconds(attempts_)));
}

void ZLVAsset::onStartDownload() {
    ++attempts_;
    // Each attempt restarts the byte count and stamps its time, which is what the backoff check
    // measures.
    bytesDownloaded_ = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastAttempt_ = context_.clock().wallNow();
    }
    markChanged();
}

void ZLVAsset::finishedDownload() {
    std::error_code ec;
    auto size = std::filesystem::file_size(contentPath(), ec);
    // The recorded size is the file actually written, not the downloaded byte count.
    bytesOnDisk_ = ec ? 0 : static_cast<std::int64_t>(size);
    ready_ = true;
    context_.log(zlv_level::trace,
                 zlvFormat("Finished downloading asset (%lld downloaded bytes) with url: %s to file path: %s, with "
                           "true as written file size %lld",
                           static_cast<long long>(bytesDownloaded_), url_.c_str(), contentPath().c_str(),
                           static_cast<long long>(bytesOnDisk_)));
    markChanged();
}

void ZLVAsset::purge() {
    // Clearing the attempts and the last-attempt time lets the next download start at once, with
    // no backoff.
    ready_ = false;
    bytesDownloaded_ = 0;
    attempts_ = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastAttempt_.reset();
    }
    context_.log(zlv_level::trace, "Deleting file at path " + contentPath().string());
    ZLVUtilities::deleteFile(contentPath());
    markChanged();
}

std::optional<pf::WallTime> ZLVAsset::lastReference() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastReference_;
}

void ZLVAsset::setLastDownloadAttempt(std::optional<pf::WallTime> t) {
    std::lock_guard<std::mutex> guard(lock_);
    lastAttempt_ = t;
}

}  // namespace ads
}  // namespace velquor
