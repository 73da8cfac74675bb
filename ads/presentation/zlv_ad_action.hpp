#pragma once
// ZLVAdAction: an action word of a button or a card with its type, read once
// where the element reads its dictionary, so that a tap only switches on the
// word. A value; any thread.
#include <optional>
#include <string>

namespace velquor {
namespace ads {

enum class ZLVActionWord {
    none,  // nothing to do
    replay,
    continueAd,
    rwdxCancel,
    rwdxShowAd,
    rwdxDone,
    browserBack,
    browserClose,
    browserForward,
    browserReload,
    browserStop,
    rwiap,      // "rwiap" anywhere in the word (case-sensitive)
    url,        // type "url": the word is the address to browse
    openStore,  // type "open_store": the word is the store's address
};

struct ZLVAdAction {
    ZLVActionWord word = ZLVActionWord::none;
    std::string action;  // as given (the address of url and openStore)
    std::string type;    // as given

    // The word (any case, a whole match first), else "rwiap" in it, else the
    // type (any case): "url" or "open_store"; anything else is none.
    static ZLVAdAction parse(const std::string& action, const std::string& type);
};

}  // namespace ads
}  // namespace velquor
