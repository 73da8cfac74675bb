/*
 * Builds and maintains one reward-currency record from a JSON dictionary. make checks the name and
 * reads the numbers through jsonInt32 and jsonBool. update, addVideoCredit, onReward and the
 * getters read or change the same fields under the record's mutex, and each mutating method
 * releases the mutex before calling dirty.
 */
#include "ads/core/zlv_rwdx_currency.hpp"

#include "ads/core/zlv_context.hpp"

#include <cmath>
#include <limits>

namespace velquor {
namespace ads {

// Floats are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; integers of either sign are
// widened to double before the range test. Booleans are not numbers here, so true yields nothing.
std::optional<std::int32_t> jsonInt32(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    double value = it->is_number_float() ? std::trunc(it->get<double>())
                   : it->is_number_unsigned() ? static_cast<double>(it->get<std::uint64_t>())
                                              : static_cast<double>(it->get<std::int64_t>());
    // Written as a negated conjunction so that NaN, which fails both comparisons, also yields
    // nothing; 3e9 is above the int32 maximum and yields nothing.
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

namespace {

// Does not check that object is an object; both callers do so first. A nonzero number counts as
// true, and strings or null count as false.
bool jsonBool(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

}  // namespace

std::shared_ptr<ZLVRWDXCurrency> ZLVRWDXCurrency::make(const nlohmann::json& dictionary,
                                                       std::function<void()> onDirty) {
    if (!dictionary.is_object()) return nullptr;
    auto name = dictionary.find("reward_name");
    if (name == dictionary.end() || !name->is_string() || name->get<std::string>().empty()) return nullptr;
    // Built with new because the constructor is private, which std::make_shared cannot reach.
    std::shared_ptr<ZLVRWDXCurrency> currency(new ZLVRWDXCurrency(std::move(onDirty)));
    currency->rewardName_ = name->get<std::string>();
    // Counts that are absent, non-numeric or out of range start at 0.
    currency->balance_ = jsonInt32(dictionary, "balance").value_or(0);
    currency->videoCreditBalance_ = jsonInt32(dictionary, "video_credit_balance").value_or(0);
    currency->rewardAmount_ = jsonInt32(dictionary, "reward_amount").value_or(0);
    currency->videosPerReward_ = jsonInt32(dictionary, "videos_per_reward").value_or(0);
    currency->clientSide_ = jsonBool(dictionary, "client_side");
    return currency;
}

void ZLVRWDXCurrency::update(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto name = dictionary.find("reward_name");
        // The name is the currency's identity: an unusable one keeps the old.
        if (name != dictionary.end() && name->is_string() && !name->get<std::string>().empty())
            rewardName_ = name->get<std::string>();
        // Unlike the two counts below, these three fall back to 0 or false when missing, so an
        // update without them clears them.
        rewardAmount_ = jsonInt32(dictionary, "reward_amount").value_or(0);
        videosPerReward_ = jsonInt32(dictionary, "videos_per_reward").value_or(0);
        clientSide_ = jsonBool(dictionary, "client_side");
        if (auto credits = jsonInt32(dictionary, "video_credit_balance")) videoCreditBalance_ = *credits;
        if (auto balance = jsonInt32(dictionary, "balance")) balance_ = *balance;
    }
    // Called after the guard's scope ends: the mutex is not recursive, so a callback that reads
    // this currency would otherwise deadlock.
    dirty();
}

nlohmann::json ZLVRWDXCurrency::getDictionary() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {{"client_side", clientSide_},       {"videos_per_reward", videosPerReward_},
            {"video_credit_balance", videoCreditBalance_}, {"reward_name", rewardName_},
            {"reward_amount", rewardAmount_},   {"balance", balance_}};
}

void ZLVRWDXCurrency::addVideoCredit() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Saturates at the int32 maximum instead of wrapping.
        if (videoCreditBalance_ < std::numeric_limits<std::int32_t>::max()) ++videoCreditBalance_;
    }
    dirty();
}

std::int32_t ZLVRWDXCurrency::checkReward() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Computed in 64 bits so extreme values cannot overflow; 5 per reward with 2 credits leaves 3,
    // and 7 credits leave 0.
    std::int64_t left = std::int64_t{videosPerReward_} - videoCreditBalance_;
    return left > 0 ? static_cast<std::int32_t>(left) : 0;
}

void ZLVRWDXCurrency::onReward(const std::function<void(const std::string&)>& log) {
    std::int32_t amount, balance;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The sum is widened, then clamped to the int32 range; a balance of 100 and an amount of
        // 25 give 125.
        std::int64_t sum = std::int64_t{balance_} + rewardAmount_;
        if (sum > std::numeric_limits<std::int32_t>::max()) sum = std::numeric_limits<std::int32_t>::max();
        if (sum < std::numeric_limits<std::int32_t>::min()) sum = std::numeric_limits<std::int32_t>::min();
        balance_ = static_cast<std::int32_t>(sum);
        videoCreditBalance_ = 0;
        // Copied under the lock so the log line reports the values this call wrote.
        amount = rewardAmount_;
        balance = balance_;
    }
    if (log) log(zlvFormat("Reward amount is %d, new balance is %d", amount, balance));
    dirty();
}

std::string ZLVRWDXCurrency::rewardName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return rewardName_;
}
std::int32_t ZLVRWDXCurrency::videosPerReward() const {
    std::lock_guard<std::mutex> guard(lock_);
    return videosPerReward_;
}
std::int32_t ZLVRWDXCurrency::videoCreditBalance() const {
    std::lock_guard<std::mutex> guard(lock_);
    return videoCreditBalance_;
}
std::int32_t ZLVRWDXCurrency::rewardAmount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return rewardAmount_;
}
std::int32_t ZLVRWDXCurrency::balance() const {
    std::lock_guard<std::mutex> guard(lock_);
    return balance_;
}
bool ZLVRWDXCurrency::clientSide() const {
    std::lock_guard<std::mutex> guard(lock_);
    return clientSide_;
}

}  // namespace ads
}  // namespace velquor
