// Text that is not UTF-8, from the app (custom ID, purchase and currency IDs,
// metadata) or from the server: every JSON body keeps all its members, the bad
// bytes written as U+FFFD, with one warning per member that held some.
#include "ads/core/zlv_event.hpp"
#include "ads/core/zlv_event_pusher.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/text_codec.hpp"

#include "ads_harness.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using json = nlohmann::json;

namespace {

const std::string kBad = "J\xF6rg";               // Latin-1, as a careless app passes it
const std::string kRepaired = "J\xEF\xBF\xBDrg";  // J U+FFFD rg

// Internal logging is switched on, and the warnings counted below come from that log. Each case
// builds its own Context, so counts never carry over from one case to the next.
struct Context {
    Context() : context(dir.path(), dir.path(), std::make_shared<pf::ManualClock>()) {
        context.setInternalLogging(true);
    }
    vqtest::TempDir dir;
    ZLVContext context;
};

TEST(Utf8Text, BodiesKeepEveryMemberWithTheBadBytesReplaced) {
    // Warnings count members that held bad bytes, not the bad bytes: three purchase members give
    // 3, and a bad metadata key and value count as two.
    struct Case {
        const char* name;
        json body;
        json expected;
        std::size_t warnings;
    };
    // The two leading bytes of a three-byte sequence each become their own U+FFFD, so "a" plus
    // this gives "a" and two replacements, still one warning. The surrogate's three bytes likewise
    // give three replacements.
    const std::string truncated = "\xE2\x82";  // a sequence cut short
    const std::string surrogate = "\xED\xA0\x80";
    const Case cases[] = {
        {"custom id", {{"app_id", "app1"}, {"zones", {"z1"}}, {"custom_id", kBad}},
         {{"app_id", "app1"}, {"zones", {"z1"}}, {"custom_id", kRepaired}}, 1},
        {"purchase ids", {{"trans_id", kBad}, {"product_id", kBad}, {"price_currency_code", kBad}, {"quantity", 1}},
         {{"trans_id", kRepaired}, {"product_id", kRepaired}, {"price_currency_code", kRepaired}, {"quantity", 1}}, 3},
        {"metadata value and key", {{"guid", "g"}, {"metadata", {{"k", kBad}, {kBad, "v"}}}},
         {{"guid", "g"}, {"metadata", {{"k", kRepaired}, {kRepaired, "v"}}}}, 2},
        {"in an array", {{"a", {"ok", kBad}}}, {{"a", {"ok", kRepaired}}}, 1},
        {"cut short", {{"t", "a" + truncated}}, {{"t", "a\xEF\xBF\xBD\xEF\xBF\xBD"}}, 1},
        {"surrogate", {{"t", surrogate}}, {{"t", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}, 1},
        {"valid", {{"t", "J\xC3\xB6rg \xF0\x9F\x8E\xAC"}}, {{"t", "J\xC3\xB6rg \xF0\x9F\x8E\xAC"}}, 0},
    };
    for (const auto& c : cases) {
        Context f;
        adstest::LogLines log;
        auto text = ZLVUtilities::serializeJSONObjectToString(f.context, c.body);
        ASSERT_TRUE(text) << c.name;
        EXPECT_TRUE(pf::isValidUtf8(*text)) << c.name;
        EXPECT_EQ(json::parse(*text), c.expected) << c.name;
        EXPECT_EQ(log.count("was written with U+FFFD"), c.warnings) << c.name;
    }
}

// The event's extra members go into the request body together with the event's own guid, its SHA-1
// signature and the session id passed last to the constructor. Repair must not disturb any of
// them.
TEST(Utf8Text, AnEventBodyKeepsItsSignatureAndSession) {
    Context f;
    ZLVEvent event(f.context, "http://t.test/e", "ZLVEventInAppPurchase", false,
                   {{"trans_id", kBad}, {"metadata", {{"name", kBad}}}}, nullptr, std::nullopt,
                   std::string("sid-1"));
    auto text = ZLVUtilities::serializeJSONObjectToString(f.context, ZLVEventPusher::requestBody(event));
    ASSERT_TRUE(text);
    auto body = json::parse(*text);
    EXPECT_EQ(body["guid"], event.guid());
    // guid_key is the SHA-1 hex of the guid followed by a fixed suffix, so it changes with the
    // guid.
    EXPECT_EQ(body["guid_key"], ZLVUtilities::sha1(event.guid() + "Qm7tRw2XkLp9ZvN4hJc8YsFe"));
    EXPECT_EQ(body["sid"], "sid-1");
    EXPECT_EQ(body["trans_id"], kRepaired);
    EXPECT_EQ(body["metadata"]["name"], kRepaired);
}

// Lengths are counted in UTF-16 units. Each two-byte character is one unit, a four-byte one is a
// surrogate pair, and kBad's lone invalid byte counts as one unit: J, bad byte, r, g = 4.
TEST(Utf8Text, CharactersCountAndRepairAsTheTextShowsThem) {
    EXPECT_EQ(pf::utf16Length("abc"), 3u);
    EXPECT_EQ(pf::utf16Length("\xC3\xA9\xC3\xA9"), 2u);
    EXPECT_EQ(pf::utf16Length("\xF0\x9F\x8E\xAC"), 2u);  // beyond U+FFFF: two units
    EXPECT_EQ(pf::utf16Length(kBad), 4u);
    EXPECT_EQ(pf::repairUtf8(kBad), kRepaired);
    EXPECT_EQ(pf::repairUtf8("ok"), "ok");
}

}  // namespace
