/*
 * Implements the headless store sheet and service: each sheet keeps the load script the service
 * had when it was made, and loadProduct answers with that script on a later run-loop turn.
 */
#include "platform/store_sheet.hpp"

#include "platform/run_loop.hpp"
#include "platform/thread_check.hpp"

namespace velquor {
namespace platform {

const char* const kStoreItemIdentifierKey = "id";

void HeadlessStoreSheet::loadProduct(Parameters parameters, LoadDone done) {
    VQ_REQUIRE_MAIN_THREAD();
    parameters_ = std::move(parameters);
    loadAsked_ = true;
    if (!done) return;
    // The script is copied now, not read through the sheet, so the answer does not depend on the
    // sheet still existing.
    auto answer = [done, loads = loads_, error = error_] { done(loads, error); };
    if (RunLoop* loop = RunLoop::current())
        loop->post(answer);
    else
        answer();
}

void HeadlessStoreSheet::finish() {
    VQ_REQUIRE_MAIN_THREAD();
    if (onFinish) onFinish(*this);
}

std::shared_ptr<StoreSheet> HeadlessStoreService::makeSheet() {
    if (!available_) return nullptr;
    auto sheet = std::make_shared<HeadlessStoreSheet>(loads_, error_);
    sheets_.push_back(sheet);
    return sheet;
}

}  // namespace platform
}  // namespace velquor
