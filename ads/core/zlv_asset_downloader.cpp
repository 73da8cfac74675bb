/*
 * Downloads one asset's gzip-compressed form into a temporary file, decompresses it into a second
 * temporary file and moves that into the asset's content path. start issues the request on the
 * worker loop, and the connection's callbacks stream the body to disk. onFinished or onFailed end
 * the run and ask the manager to start the next queued download. Every ending goes through done,
 * which cancels the connection, closes the file and clears both executing flags; finished_ then
 * turns every later callback into a no-op.
 */
#include "ads/core/zlv_asset_downloader.hpp"

#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/core/zlv_zlib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velquor {
namespace ads {

namespace pf = platform;

ZLVAssetDownloader::ZLVAssetDownloader(ZLVCore& core, ZLVAssetManager& manager, std::shared_ptr<ZLVAsset> asset,
                                       ZLVDownloadSettings settings)
    : core_(core), manager_(manager), asset_(std::move(asset)), settings_(settings) {
    // The asset is flagged executing from construction, before start is called, and done clears
    // the flag.
    asset_->executing = true;
    downloadUrl_ = downloadUrl(asset_->url());
    auto& context = core_.context();
    compressed_ = ZLVUtilities::getOrCreateZelvaroTempFilePath(context, "compressed", asset_->fileName() + ".gz");
    decompressed_ = ZLVUtilities::getOrCreateZelvaroTempFilePath(context, "decompressed", asset_->fileName());
    context.log(zlv_level::trace, "Downloading asset: " + asset_->description() + " from URL: " + downloadUrl_);
}

ZLVAssetDownloader::~ZLVAssetDownloader() {
    if (connection_) connection_->cancel();
    closeStream();
}

std::string ZLVAssetDownloader::downloadUrl(const std::string& url) {
    auto end = url.find_first_of("?#");
    if (end == std::string::npos) return url + ".gz";
    return url.substr(0, end) + ".gz" + url.substr(end);
}

void ZLVAssetDownloader::start() {
    executing_ = true;
    // An asset that is already ready, or a downloader that has already finished, ends at once with
    // no request and no counted attempt.
    if (asset_->ready() || finished_) {
        done();
        return;
    }
    asset_->onStartDownload();
    core_.context().log(zlv_level::trace,
                        "Asset download start for asset: " + asset_->description() + " at URL: " + downloadUrl_);
    pf::UrlRequest request = pf::UrlRequest::get(downloadUrl_, settings_.timeout,
                                                 pf::CachePolicy::reloadIgnoringLocalCache);
    request.timeoutCountsInactivity = true;
    // The callbacks hold only a weak pointer, so a destroyed downloader receives nothing. They run
    // on the worker thread's loop.
    std::weak_ptr<ZLVAssetDownloader> weak = shared_from_this();
    pf::ConnectionEvents events;
    events.onResponse = [weak](const pf::UrlResponse& r) {
        if (auto self = weak.lock()) self->onResponse(r);
    };
    events.onData = [weak](const std::string& d) {
        if (auto self = weak.lock()) self->onData(d);
    };
    events.onFinished = [weak] {
        if (auto self = weak.lock()) self->onFinished();
    };
    events.onFailed = [weak](const pf::UrlError& e) {
        if (auto self = weak.lock()) self->onFailed(e);
    };
    connection_ = core_.application().urlLoader().start(request, std::move(events), core_.workThread().loopPtr());
}

void ZLVAssetDownloader::onResponse(const pf::UrlResponse& response) {
    if (finished_) return;
    // Statuses 200 to 398 are accepted. Any other status ends the download with that status as the
    // error code.
    if (response.status < 200 || response.status > 398) {
        core_.context().log(zlv_level::error, zlvFormat("HTTP Error: %ld", response.status));
        fail(response.status);
        return;
    }
    closeStream();
    // The compressed file is truncated on every accepted response, and the byte counters reset
    // with it, so a later response restarts the body from empty.
    stream_ = ::open(compressed_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    received_ = 0;
    asset_->resetBytesDownloaded();
    if (stream_ < 0) {
        core_.context().log(zlv_level::error, std::string("Asset file stream output error: ") + std::strerror(errno));
        fail(download_error::writeFailed);
    }
}

void ZLVAssetDownloader::onData(const std::string& data) {
    if (finished_ || error_) return;
    if (data.empty()) return;
    asset_->moreBytesDownloaded(static_cast<std::int64_t>(data.size()));
    manager_.reportDataDownload(static_cast<std::int64_t>(data.size()));
    received_ += data.size();
    const char* p = data.data();
    std::size_t left = data.size();
    // Writes loop until the whole chunk is on disk, retrying on EINTR and stopping on any other
    // error or on a zero-byte write.
    while (stream_ >= 0 && left > 0) {
        ssize_t w = ::write(stream_, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    // The limit applies to the compressed bytes received so far. The chunk was already counted in
    // the asset and the manager before this check.
    if (left > 0 || stream_ < 0 || received_ > settings_.maxBytes) {
        core_.context().log(zlv_level::error,
                            std::string("Asset file stream output error: ") +
                                (received_ > settings_.maxBytes ? "body too large" : std::strerror(errno)));
        fail(download_error::writeFailed);
    }
}

void ZLVAssetDownloader::onFinished() {
    if (finished_) return;
    auto& context = core_.context();
    // A close that fails, or no open file at all, counts as a write failure and skips
    // decompression.
    bool closed = stream_ >= 0 && ::close(stream_) == 0;
    stream_ = -1;
    bool ok = false;
    if (!closed) {
        context.log(zlv_level::error, "Asset file stream output error: could not close the file");
        error_ = download_error::writeFailed;
        errorDomain_ = kDownloadErrorDomain;
    } else if (!ZLVZlib::decompressFromURL(compressed_, decompressed_, settings_.maxBytes, &context)) {
        context.log(zlv_level::error, "Error during decompression");
        error_ = download_error::unpackFailed;
        errorDomain_ = kDownloadErrorDomain;
    } else {
        std::error_code ec;
        std::filesystem::rename(decompressed_, asset_->contentPath(), ec);  // replaces an existing file
        if (ec) {
            context.log(zlv_level::error, "Error while moving from URL: " + decompressed_.string() + " to URL: " +
                                              asset_->contentPath().string());
            error_ = download_error::unpackFailed;
            errorDomain_ = kDownloadErrorDomain;
        } else {
            ok = true;
        }
    }
    // The compressed file is removed in every outcome. The decompressed one is removed only on
    // failure, since on success it has been moved.
    ZLVUtilities::deleteFile(compressed_);
    if (!ok) ZLVUtilities::deleteFile(decompressed_);
    if (ok) asset_->finishedDownload();
    done();
    manager_.startQueued();
}

void ZLVAssetDownloader::onFailed(const pf::UrlError& error) {
    if (finished_) return;
    core_.context().log(zlv_level::error, "Asset: " + asset_->description() + " at URL: " + downloadUrl_ +
                                              " download failed with error: " + error.description);
    error_ = error.code;
    errorDomain_ = kUrlErrorDomain;
    ZLVUtilities::deleteFile(compressed_);
    done();
    manager_.startQueued();
}

void ZLVAssetDownloader::cancel() {
    core_.context().log(zlv_level::warning, "Asset download canceled for asset: " + asset_->description());
    fail(download_error::cancelled);
}

void ZLVAssetDownloader::fail(long code) {
    // Only the first error is kept, so a later cancel does not overwrite an HTTP status or a write
    // failure.
    if (!error_) {
        error_ = code;
        errorDomain_ = kDownloadErrorDomain;
    }
    closeStream();
    ZLVUtilities::deleteFile(compressed_);
    done();
}

void ZLVAssetDownloader::closeStream() {
    if (stream_ >= 0) ::close(stream_);
    stream_ = -1;
}

void ZLVAssetDownloader::done() {
    if (connection_) connection_->cancel();
    connection_.reset();
    closeStream();
    executing_ = false;
    finished_ = true;
    asset_->executing = false;
}

}  // namespace ads
}  // namespace velquor
