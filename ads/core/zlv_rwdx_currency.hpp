#pragma once
// One reward currency of the app: what a reward is worth, how many watched
// videos make one, the credits toward the next and the balance paid so far.
// Owned by the configuration, which saves the list; every member locks the
// record, so any thread may call it. Changes tell the owner through `onDirty`.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVRWDXCurrency {
public:
    // Nothing without a non-empty text "reward_name"; other members of the wrong
    // type count as absent (0, NO).
    static std::shared_ptr<ZLVRWDXCurrency> make(const nlohmann::json& dictionary, std::function<void()> onDirty);

    // Takes the name, amount, videos per reward and client side; the two counts
    // only when the dictionary holds them. Then the owner is told.
    void update(const nlohmann::json& dictionary);
    // The six keys.
    nlohmann::json getDictionary() const;
    void addVideoCredit();
    // Credits still needed before the next reward; never below 0.
    std::int32_t checkReward() const;
    // Pays one reward into the balance and clears the credits.
    void onReward(const std::function<void(const std::string&)>& log = nullptr);

    std::string rewardName() const;
    std::int32_t videosPerReward() const;
    std::int32_t videoCreditBalance() const;
    std::int32_t rewardAmount() const;
    std::int32_t balance() const;
    bool clientSide() const;

private:
    explicit ZLVRWDXCurrency(std::function<void()> onDirty) : onDirty_(std::move(onDirty)) {}
    void dirty() const {
        if (onDirty_) onDirty_();
    }

    mutable std::mutex lock_;
    std::int32_t videosPerReward_ = 0;
    std::int32_t rewardAmount_ = 0;
    std::int32_t balance_ = 0;
    std::int32_t videoCreditBalance_ = 0;
    bool clientSide_ = false;
    std::string rewardName_;
    std::function<void()> onDirty_;
};

// A 32-bit integer member, or nothing when absent, not a number or out of range.
std::optional<std::int32_t> jsonInt32(const nlohmann::json& object, const char* key);

}  // namespace ads
}  // namespace velquor
