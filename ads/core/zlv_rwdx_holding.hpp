#pragma once
// The pending reward of one ad play confirmed by the ad server's callback: the
// ad makes it at start, the reward event carries it, the event sender fills in
// the callback's answer and the ad marks the play's end; whichever of the two
// comes last tells the app, exactly once. Safe from any thread.
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVRWDXHolding {
public:
    ZLVRWDXHolding() = default;
    explicit ZLVRWDXHolding(std::string zone) : zone_(std::move(zone)) {}

    std::string zone() const;

    // The callback answered: the outcome to tell the app now (when the play has
    // already ended and nobody told it yet), else nothing.
    std::optional<bool> onCallbackAnswer(bool successful);
    // The play ended: the outcome to tell now (when the callback has answered
    // and nobody told it yet), else nothing.
    std::optional<bool> onAdFinished();
    // The event that carried it is gone without an answer: not rewarded, to tell
    // now when the play has ended and nobody told it yet.
    std::optional<bool> onCallbackAbandoned();

private:
    std::optional<bool> takeOutcome();
    mutable std::mutex lock_;
    bool adFinished_ = false;
    bool callbackSuccessful_ = false;
    bool callbackFinished_ = false;
    bool told_ = false;
    std::string zone_;
};

}  // namespace ads
}  // namespace velquor
