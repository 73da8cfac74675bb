/*
 * Tracks the two conditions of a callback-confirmed reward, the callback's answer and the end of
 * the play, and hands the outcome out once, to whichever call completes the pair.
 */
#include "ads/core/zlv_rwdx_holding.hpp"

namespace velquor {
namespace ads {

std::string ZLVRWDXHolding::zone() const {
    std::lock_guard<std::mutex> guard(lock_);
    return zone_;
}

std::optional<bool> ZLVRWDXHolding::takeOutcome() {
    // The caller must hold lock_; told_ makes any later completion return nothing.
    if (told_ || !adFinished_ || !callbackFinished_) return std::nullopt;
    told_ = true;
    return callbackSuccessful_;
}

std::optional<bool> ZLVRWDXHolding::onCallbackAnswer(bool successful) {
    std::lock_guard<std::mutex> guard(lock_);
    // The first answer wins, so an abandonment after a real answer changes nothing.
    if (callbackFinished_) return std::nullopt;
    callbackSuccessful_ = successful;
    callbackFinished_ = true;
    return takeOutcome();
}

std::optional<bool> ZLVRWDXHolding::onAdFinished() {
    std::lock_guard<std::mutex> guard(lock_);
    adFinished_ = true;
    return takeOutcome();
}

std::optional<bool> ZLVRWDXHolding::onCallbackAbandoned() {
    return onCallbackAnswer(false);
}

}  // namespace ads
}  // namespace velquor
