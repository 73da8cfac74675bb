#pragma once
// What the app hears of a reward play when the play stops. Any thread.
#include "ads/core/zlv_rwdx_holding.hpp"

#include <memory>
#include <optional>

namespace velquor {
namespace ads {

// Rewarded (true), not rewarded (false) or nothing now. With a holding the
// play is marked finished: an answer already in is told now, a pending one by
// the event sender when it comes, unless the video stopped short of 90 % (then
// not rewarded now, and a late answer is not told again). Without a holding the
// play's own outcome counts; past 90 % without a reward due, nothing.
std::optional<bool> rewardOutcomeAtStop(bool didReward, bool ninetyPercent,
                                        const std::shared_ptr<ZLVRWDXHolding>& holding);

}  // namespace ads
}  // namespace velquor
