// The action words of buttons and cards, read once into what a tap does.
#include "ads/presentation/zlv_ad_action.hpp"

#include <gtest/gtest.h>

using velquor::ads::ZLVActionWord;
using velquor::ads::ZLVAdAction;

TEST(ZLVAdAction, WordsThenRwiapThenTheType) {
    struct Row {
        const char* action;
        const char* type;
        ZLVActionWord word;
    };
    const Row rows[] = {
        {"replay", "command", ZLVActionWord::replay},
        {"CONTINUE", "", ZLVActionWord::continueAd},  // any case
        {"rwdx_cancel", "command", ZLVActionWord::rwdxCancel},
        {"rwdx_show_ad", "command", ZLVActionWord::rwdxShowAd},
        {"rwdx_done", "command", ZLVActionWord::rwdxDone},
        {"browser_back", "command", ZLVActionWord::browserBack},
        {"Browser_Close", "command", ZLVActionWord::browserClose},
        {"browser_forward", "command", ZLVActionWord::browserForward},
        {"browser_reload", "command", ZLVActionWord::browserReload},
        {"browser_stop", "command", ZLVActionWord::browserStop},
        {"continue", "url", ZLVActionWord::continueAd},  // the word wins over the type
        {"buy_rwiap_pack", "url", ZLVActionWord::rwiap},  // rwiap wins over the type
        {"buy_RWIAP_pack", "command", ZLVActionWord::none},  // rwiap is case-sensitive
        {"http://a.test/x", "URL", ZLVActionWord::url},
        {"http://a.test/id123", "open_store", ZLVActionWord::openStore},
        {"replay ", "command", ZLVActionWord::none},  // a whole word only
        {"", "", ZLVActionWord::none},
        {"dance", "command", ZLVActionWord::none},
    };
    for (const auto& row : rows) {
        const auto parsed = ZLVAdAction::parse(row.action, row.type);
        EXPECT_EQ(parsed.word, row.word) << row.action << " / " << row.type;
        EXPECT_EQ(parsed.action, row.action);
        EXPECT_EQ(parsed.type, row.type);
    }
}
