/*
 * Runs backup changes one at a time, in the order they are asked for. Each request becomes a Write
 * that is appended to writes_; the first enqueue made while no drain is running schedules a single
 * drain task on the core's background queue. That task pops and runs writes until the queue is
 * empty or the token is cancelled. Each write reads the file, changes the JSON and replaces the
 * file atomically, checking the token between steps.
 */
#include "ads/core/zlv_backup_writer.hpp"

#include "ads/core/zlv_config_backup.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/files.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;
using json = nlohmann::json;

ZLVBackupWriter::ZLVBackupWriter(ZLVCore& core, std::filesystem::path path)
    : core_(core), path_(std::move(path)) {}

void ZLVBackupWriter::saveAnswer(json answer, pf::WallTime now) {
    enqueue([answer = std::move(answer), now](const ZLVBackupWriter& self, const pf::CancelToken& token) mutable {
        auto saved = self.readSaved(token);
        if (token.cancelled()) return;
        // A missing or unparsable backup is merged as null, which merge() treats as unusable, so
        // the answer itself is written.
        json merged = config_backup::merge(saved ? std::move(*saved) : json(), std::move(answer), now);
        if (token.cancelled()) return;
        self.write(merged);
    });
}

void ZLVBackupWriter::disableAd(std::string adUuid, std::optional<std::string> zoneId) {
    enqueue([adUuid = std::move(adUuid), zoneId = std::move(zoneId)](const ZLVBackupWriter& self,
                                                                       const pf::CancelToken& token) {
        auto saved = self.readSaved(token);
        // Marking needs an existing backup, and the file is rewritten only when disableAd reports
        // a change.
        if (!saved || token.cancelled()) return;
        if (config_backup::disableAd(*saved, adUuid, zoneId)) self.write(*saved);
    });
}

void ZLVBackupWriter::enqueue(Write write) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        writes_.push_back(std::move(write));
        // A drain that is already running will pick up this write, so only one task ever works
        // through the queue.
        if (draining_) return;
        draining_ = true;
    }
    // shared_from_this requires the writer to be owned by a shared_ptr; the task keeps it alive
    // until the drain returns.
    auto self = shared_from_this();
    core_.runInBackground([self](const pf::CancelToken& token) { self->drain(token); });
}

void ZLVBackupWriter::drain(const pf::CancelToken& token) {
    for (;;) {
        Write next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Emptying the queue and clearing draining_ under the same lock means that any later
            // enqueue sees false and schedules a fresh task.
            if (writes_.empty() || token.cancelled()) {
                writes_.clear();  // the core is going: none of them will run
                draining_ = false;
                return;
            }
            next = std::move(writes_.front());
            writes_.pop_front();
        }
        try {
            next(*this, token);
        } catch (...) {
            // The queue's task traps it (the SDK is switched off); a later write
            // starts a new turn.
            std::lock_guard<std::mutex> guard(lock_);
            draining_ = false;
            throw;
        }
    }
}

std::optional<json> ZLVBackupWriter::readSaved(const pf::CancelToken& token) const {
    auto text = pf::readFile(path_);
    if (!text || text->empty() || token.cancelled()) return std::nullopt;
    return ZLVUtilities::deserializeJSONData(core_.context(), *text);
}

void ZLVBackupWriter::write(const json& document) const {
    std::error_code ec;
    // Invalid UTF-8 in strings is replaced during the dump, not thrown as an error.
    if (!pf::writeFileAtomically(path_, document.dump(-1, ' ', false, json::error_handler_t::replace), ec))
        core_.context().log(zlv_level::error, "Could not save the configuration backup: " + ec.message());
}

}  // namespace ads
}  // namespace velquor
