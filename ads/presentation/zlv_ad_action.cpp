/*
 * Turns an action string and its type into a ZLVActionWord through a fixed order of checks. First
 * comes a whole, case-insensitive match against a small table, then a case-sensitive "rwiap"
 * substring, then the lowered type. parse keeps both original strings beside the word, because url
 * and openStore later use the action as an address.
 */
#include "ads/presentation/zlv_ad_action.hpp"

#include "platform/text_codec.hpp"

#include <utility>

namespace velquor {
namespace ads {

namespace {

struct Entry {
    const char* word;
    ZLVActionWord parsed;
};

const Entry kWords[] = {
    {"replay", ZLVActionWord::replay},
    {"continue", ZLVActionWord::continueAd},
    {"rwdx_cancel", ZLVActionWord::rwdxCancel},
    {"rwdx_show_ad", ZLVActionWord::rwdxShowAd},
    {"rwdx_done", ZLVActionWord::rwdxDone},
    {"browser_back", ZLVActionWord::browserBack},
    {"browser_close", ZLVActionWord::browserClose},
    {"browser_forward", ZLVActionWord::browserForward},
    {"browser_reload", ZLVActionWord::browserReload},
    {"browser_stop", ZLVActionWord::browserStop},
};

// The word wins over the type: action "Replay" with type "url" lowers to "replay" and yields
// replay, not url.
ZLVActionWord wordOf(const std::string& action, const std::string& type) {
    const std::string word = platform::asciiLower(action);
    for (const auto& entry : kWords)
        if (word == entry.word) return entry.parsed;
    // This search runs on the unlowered action, so "buy_rwiap" matches but "BUY_RWIAP" falls
    // through to the type check.
    if (action.find("rwiap") != std::string::npos) return ZLVActionWord::rwiap;
    const std::string kind = platform::asciiLower(type);
    if (kind == "url") return ZLVActionWord::url;
    if (kind == "open_store") return ZLVActionWord::openStore;
    return ZLVActionWord::none;
}

}  // namespace

ZLVAdAction ZLVAdAction::parse(const std::string& action, const std::string& type) {
    return ZLVAdAction{wordOf(action, type), action, type};
}

}  // namespace ads
}  // namespace velquor
