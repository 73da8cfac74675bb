/*
 * Picks the reward outcome told at stop, preferring the holding's settled answer over the play's
 * own flags.
 */
#include "ads/presentation/zlv_reward_settlement.hpp"

namespace velquor {
namespace ads {

std::optional<bool> rewardOutcomeAtStop(bool didReward, bool ninetyPercent,
                                        const std::shared_ptr<ZLVRWDXHolding>& holding) {
    if (!holding) {
        if (didReward) return true;
        if (!ninetyPercent) return false;
        // Past 90 % without a reward: no answer yet.
        return std::nullopt;
    }
    if (auto outcome = holding->onAdFinished()) return outcome;
    if (!ninetyPercent) return holding->onCallbackAbandoned();
    return std::nullopt;
}

}  // namespace ads
}  // namespace velquor
