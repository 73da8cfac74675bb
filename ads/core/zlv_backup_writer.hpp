#pragma once
// The configuration's writes to its backup ("config/last_server_config"): the
// merge of each good answer and the marks of ads expired early. Each is a read,
// a change and an atomic write of the whole file, so they run one at a time in
// the order asked, on the core's background queue: a large backup never holds
// the worker, and the core's going ends a write in progress between its steps
// (the file keeps its last whole contents). Any thread.
#include "platform/clock.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace platform {
class CancelToken;
}  // namespace platform
namespace ads {

class ZLVCore;

class ZLVBackupWriter : public std::enable_shared_from_this<ZLVBackupWriter> {
public:
    ZLVBackupWriter(ZLVCore& core, std::filesystem::path path);

    // Merges a good answer into the backup (config_backup::merge) with `now` as its stamp.
    void saveAnswer(nlohmann::json answer, platform::WallTime now);
    // Marks the ad expired in the backup (config_backup::disableAd).
    void disableAd(std::string adUuid, std::optional<std::string> zoneId);

private:
    // A queued write; it reaches the writer through its argument, so that the
    // queue holds no reference to its own owner.
    using Write = std::function<void(const ZLVBackupWriter&, const platform::CancelToken&)>;
    void enqueue(Write write);
    void drain(const platform::CancelToken& token);
    std::optional<nlohmann::json> readSaved(const platform::CancelToken& token) const;
    void write(const nlohmann::json& document) const;

    ZLVCore& core_;
    std::filesystem::path path_;
    mutable std::mutex lock_;
    std::deque<Write> writes_;  // lock_
    bool draining_ = false;     // lock_: a task of the queue runs the writes
};

}  // namespace ads
}  // namespace velquor
