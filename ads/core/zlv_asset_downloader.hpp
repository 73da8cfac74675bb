#pragma once
// Fetches one asset: the URL with ".gz" on its path (before the query), the
// body streamed into tmp/zlv/compressed, inflated into tmp/zlv/decompressed and
// moved into the asset folder. Made and started by the asset manager's pass on
// the worker, whose run loop hears the connection. Worker thread.
#include "ads/core/zlv_asset.hpp"
#include "platform/url_loading.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVCore;
class ZLVAssetManager;

// The domain of the errors the downloader makes (statuses, 123 to 125); a
// failed connection keeps URL loading's code in kUrlErrorDomain.
constexpr const char* kDownloadErrorDomain = "DownloadURLOperation";
constexpr const char* kUrlErrorDomain = "URLLoading";

namespace download_error {
constexpr long cancelled = 123;
constexpr long writeFailed = 124;
constexpr long unpackFailed = 125;
}  // namespace download_error

struct ZLVDownloadSettings {
    double timeout = 60.0;  // seconds without any byte
    std::uint64_t maxBytes = 256ull << 20;  // compressed body and unpacked file each
};

class ZLVAssetDownloader : public std::enable_shared_from_this<ZLVAssetDownloader> {
public:
    // Marks the asset executing.
    ZLVAssetDownloader(ZLVCore& core, ZLVAssetManager& manager, std::shared_ptr<ZLVAsset> asset,
                       ZLVDownloadSettings settings);
    ~ZLVAssetDownloader();

    // "http://h/a/clip.mp4?x=1" -> "http://h/a/clip.mp4.gz?x=1".
    static std::string downloadUrl(const std::string& url);

    void start();
    void cancel();
    bool executing() const { return executing_; }
    bool finished() const { return finished_; }
    // The failure: an HTTP status, or 123, 124, 125; nothing while fine.
    std::optional<long> error() const { return error_; }
    // The error's domain, read with error(); empty while fine.
    const std::string& errorDomain() const { return errorDomain_; }
    const std::shared_ptr<ZLVAsset>& asset() const { return asset_; }

private:
    void onResponse(const platform::UrlResponse& response);
    void onData(const std::string& data);
    void onFinished();
    void onFailed(const platform::UrlError& error);
    void fail(long code);
    void closeStream();
    void done();

    ZLVCore& core_;
    ZLVAssetManager& manager_;
    std::shared_ptr<ZLVAsset> asset_;
    ZLVDownloadSettings settings_;
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};  // set last: error_ is read after it
    std::optional<long> error_;
    std::string errorDomain_;
    int stream_ = -1;
    std::uint64_t received_ = 0;
    std::string downloadUrl_;
    std::filesystem::path compressed_;
    std::filesystem::path decompressed_;
    std::shared_ptr<platform::UrlConnection> connection_;
};

}  // namespace ads
}  // namespace velquor
