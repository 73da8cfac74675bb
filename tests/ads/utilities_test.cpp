/*
 * Tests the ZLVUtilities helpers: SHA-1 hex digests, Base64 in the standard and the SDK alphabets,
 * hex colours, HTML5 date strings, JSON reading with a nesting bound and writing with UTF-8
 * repair, URL escaping, the coded-file helpers, the cache and temp folder paths, and stripping
 * nulls from plist values. Helpers that take a ZLVContext get one whose caches and temp roots are
 * separate subfolders of one temp dir. Each test builds its own fixture, so no test depends on
 * another.
 */
#include "ads/core/zlv_utilities.hpp"

#include "platform/backup.hpp"
#include "platform/files.hpp"

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <random>

using velquor::ads::ZLVContext;
using velquor::ads::ZLVUtilities;
namespace pf = velquor::platform;

namespace {

// Caches and tmp are separate subfolders, so the path tests can tell which root each helper used.
struct Fixture {
    vqtest::TempDir dir{"vqads-util"};
    ZLVContext context{dir.path() / "Caches", dir.path() / "tmp", std::make_shared<pf::ManualClock>()};
};

// Converts to whole milliseconds since the epoch, for comparison with the integers in the date
// table.
std::int64_t epochMillis(pf::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// The digest comes back as 40 lower-case hex characters, and the empty string has a digest of its
// own rather than failing.
TEST(ZLVUtilities, Sha1CoversEveryUtf8Byte) {
    EXPECT_EQ(ZLVUtilities::sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(ZLVUtilities::sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Every byte of a non-ASCII text counts.
    EXPECT_EQ(ZLVUtilities::sha1("h\xC3\xA9llo"), "35b5ea45c5e41f78b46a937cc74d41dfea920890");
}

// The rows of 0 to 3 bytes cover each padding length: one byte gives two characters and "==", two
// bytes give three and "=", three bytes give four with no padding.
TEST(ZLVUtilities, Base64TablesInBothAlphabets) {
    struct Case {
        std::string data, standard, sdk;
    } cases[] = {
        {"", "", ""},
        {std::string(1, '\0'), "AA==", "QQ=="},
        {"f", "Zg==", "lo=="},
        {"fo", "Zm8=", "l8M="},
        {"foo", "Zm9v", "l8NH"},
    };
    // Each row is checked both ways in both alphabets, so encoder and decoder tables must mirror
    // each other.
    for (const auto& c : cases) {
        EXPECT_EQ(ZLVUtilities::zlv_base64Encoding(c.data), c.standard);
        EXPECT_EQ(ZLVUtilities::zlv_base64EncodingWeakEncrypted(c.data), c.sdk);
        EXPECT_EQ(ZLVUtilities::zlv_dataWithBase64EncodedString(c.standard), c.data);
        EXPECT_EQ(ZLVUtilities::zlv_dataWithWeaklyEncryptedBase64EncodedString(c.sdk), c.data);
    }
    // Five significant characters leave a sixth group of only 6 bits, too few for a byte, so the
    // text is rejected. Newlines, blanks and "=" are skipped, so the fifth row reads as "Zm9v" +
    // "Zm8" = "foo" + "fo".
    struct Decode {
        const char* text;
        std::optional<std::string> data;
    } decodes[] = {
        {"Zg", std::string("f")},          // no pad characters
        {"Zm9vY", std::nullopt},           // a lone fifth character
        {"Zm#9v", std::nullopt},           // outside the alphabet
        {"Zm9v\n Zm8 =", std::string("foofo")},  // breaks, blanks and pads skipped
        {"Zm9\xC3\xA9", std::nullopt},     // not ASCII
    };
    for (const auto& d : decodes) EXPECT_EQ(ZLVUtilities::zlv_dataWithBase64EncodedString(d.text), d.data) << d.text;

    // The fixed seed makes the 200 round trips repeatable. Lengths 0 to 39 cover every remainder
    // mod 3.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        std::string data(random() % 40, '\0');
        for (auto& ch : data) ch = static_cast<char>(random());
        EXPECT_EQ(ZLVUtilities::zlv_dataWithWeaklyEncryptedBase64EncodedString(
                      ZLVUtilities::zlv_base64EncodingWeakEncrypted(data)),
                  data);
        EXPECT_EQ(ZLVUtilities::zlv_dataWithBase64EncodedString(ZLVUtilities::zlv_base64Encoding(data)), data);
    }
}

// Six hex digits give RGB with alpha 1, and eight digits add an alpha pair: 0x80 = 128 gives
// 128/255. A "0x" prefix is accepted; "#" and empty text are not.
TEST(ZLVUtilities, ColoursFromHexText) {
    struct Case {
        const char* text;
        std::optional<pf::Color> color;
    } cases[] = {
        {"FF0000", pf::Color{1, 0, 0, 1}},
        {"0xFF0000", pf::Color{1, 0, 0, 1}},
        {"FF000080", pf::Color{1, 0, 0, 128 / 255.0}},
        {"0x00FF0080", pf::Color{0, 1, 0, 128 / 255.0}},
        {"#FF0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ZLVUtilities::colorWithHexString(c.text), c.color) << c.text;
}

// An offset east of UTC is subtracted: "+01:00" takes 3,600,000 ms, and ".250" adds 250 ms.
// "-05:00" adds 5 × 3,600,000. With no zone the time reads as UTC, and a date alone is midnight
// UTC. A day that does not exist, hour 24 and trailing text are all rejected.
TEST(ZLVUtilities, DatesInTheFiveForms) {
    Fixture f;
    const std::int64_t base = 1456827630000;  // 2016-03-01T10:20:30Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> millis;
    } cases[] = {
        {"2016-03-01T10:20:30Z", base},
        {"2016-03-01t10:20:30z", base},
        {"2016-03-01T10:20:30.250+01:00", base - 3600000 + 250},
        {"2016-03-01T10:20+0100", base - 30000 - 3600000},
        {"2016-03-01T10:20:30", base},
        {"2016-03-01", base - (10 * 3600 + 20 * 60 + 30) * 1000LL},
        {"2016-02-30", std::nullopt},
        {"2016-03-01T24:00:00Z", std::nullopt},
        {"March 1", std::nullopt},
        {"2016-03-01T10:20:30Zjunk", std::nullopt},
        // Without seconds, as the HTML standard allows, with any zone form.
        {"2016-03-01T10:20Z", base - 30000},
        {"2016-03-01T10:20-05:00", base - 30000 + 5 * 3600000},
        {"2016-03-01T10:20-0500", base - 30000 + 5 * 3600000},
        // Only what a wall time holds without overflow.
        {"1678-01-01T00:00:00Z", -9214560000000LL},
        {"2261-12-31T23:59:59Z", 9214646399000LL},
        {"2262-01-01T00:00:00Z", std::nullopt},
        {"4372-01-01T01:00:00Z", std::nullopt},
        {"0001-01-01T00:00:00Z", std::nullopt},
        {"0027-01-01", std::nullopt},
    };
    // Presence is checked before the value, so a wrongly accepted or rejected row stops the test
    // with its text.
    for (const auto& c : cases) {
        auto date = ZLVUtilities::dateFromHTML5String(f.context, c.text);
        ASSERT_EQ(date.has_value(), c.millis.has_value()) << c.text;
        if (date) {
            EXPECT_EQ(epochMillis(*date), *c.millis) << c.text;
        }
    }
}

TEST(ZLVUtilities, JsonReadsObjectsAndArraysAndNeverThrowsOnWriting) {
    Fixture f;
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"{\"a\":1}", true}, {"[1,2]", true}, {"\"text\"", false}, {"12", false},
                 {"{\"a\":", false},  {"", false}};
    // Only an object or array may be the top level. Scalars, truncated text and empty text all
    // give no value.
    for (const auto& c : cases)
        EXPECT_EQ(ZLVUtilities::deserializeJSONData(f.context, c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(ZLVUtilities::serializeJSONObjectToString(f.context, {{"a", "b"}}), "{\"a\":\"b\"}");
    // The invalid byte is written as U+FFFD (EF BF BD) instead of making the writer fail.
    EXPECT_EQ(ZLVUtilities::serializeJSONObjectToString(f.context, {{"a", "\xFF"}}), "{\"a\":\"\xEF\xBF\xBD\"}");
}

// Nesting is bounded before the parser sees the text: 64 levels read, 65 do
// not, and 300,000 open brackets neither crash nor take long.
TEST(ZLVUtilities, JsonNestingIsBounded) {
    Fixture f;
    // Builds depth copies of open followed by depth copies of close, so the brackets balance.
    auto nested = [](std::size_t depth, const char* open, const char* close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_TRUE(ZLVUtilities::deserializeJSONData(f.context, nested(64, "[", "]")));
    // Each "{\"a\":[" step opens two levels, so 63 steps make 126 levels and are rejected, while
    // 32 steps make exactly 64 and pass.
    EXPECT_TRUE(ZLVUtilities::deserializeJSONData(f.context, nested(63, "{\"a\":[", "]}")) == std::nullopt);
    EXPECT_TRUE(ZLVUtilities::deserializeJSONData(f.context, nested(32, "{\"a\":[", "]}")));
    EXPECT_FALSE(ZLVUtilities::deserializeJSONData(f.context, nested(65, "[", "]")));
    // 300,000 unclosed brackets are refused by the depth count before parsing.
    EXPECT_FALSE(ZLVUtilities::deserializeJSONData(f.context, std::string(300000, '[')));
    // Brackets inside texts are not nesting.
    EXPECT_TRUE(ZLVUtilities::deserializeJSONData(f.context, "{\"a\":\"" + std::string(1000, '[') + "\\\"\"}"));
}

// Only letters, digits and - _ . ~ stay as they are. A space becomes %20, not "+", and each UTF-8
// byte of é is escaped on its own, in upper-case hex.
TEST(ZLVUtilities, UrlEscapingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(ZLVUtilities::urlEncodedString("a-b_c.d~e f/g?h=i&j%\xC3\xA9"),
              "a-b_c.d~e%20f%2Fg%3Fh%3Di%26j%25%C3%A9");
}

// The coded file is the plain path with ".zlv" appended. Encoding removes the plain file; decoding
// brings it back and keeps the coded one.
TEST(ZLVUtilities, FileCoderFaults) {
    Fixture f;
    auto plain = f.dir.path() / "zlv_currency";
    auto coded = f.dir.path() / "zlv_currency.zlv";
    // Nothing to code: nothing written, nothing lost.
    EXPECT_FALSE(ZLVUtilities::zlvEncodeFile(plain));
    EXPECT_FALSE(std::filesystem::exists(coded));
    EXPECT_FALSE(ZLVUtilities::zlvDecodeFile(plain));
    EXPECT_FALSE(std::filesystem::exists(plain));

    vqtest::writeFile(plain, "{\"gold\":5}");
    ASSERT_TRUE(ZLVUtilities::zlvEncodeFile(plain));
    EXPECT_FALSE(std::filesystem::exists(plain));
    ASSERT_TRUE(ZLVUtilities::zlvDecodeFile(plain));
    EXPECT_EQ(vqtest::readAll(plain), "{\"gold\":5}");
    EXPECT_TRUE(std::filesystem::exists(coded));

    // An undecodable coded file leaves the plain file as it is.
    vqtest::writeFile(coded, "#not coded#");
    // The decode fails, and the plain file written earlier is neither overwritten nor removed.
    EXPECT_FALSE(ZLVUtilities::zlvDecodeFile(plain));
    EXPECT_EQ(vqtest::readAll(plain), "{\"gold\":5}");

    // A coded file that cannot be written keeps the plain one.
    std::filesystem::remove(coded);
    // A non-empty directory now sits at the coded path, so encoding cannot put its file there and
    // returns false.
    std::filesystem::create_directories(coded / "in-the-way");
    EXPECT_FALSE(ZLVUtilities::zlvEncodeFile(plain));
    EXPECT_EQ(vqtest::readAll(plain), "{\"gold\":5}");
}

// The first path request creates <caches>/zlv/config and marks the zlv root as excluded from
// backup.
TEST(ZLVUtilities, CachesFolderIsMadeThenExcludedOncePerContext) {
    Fixture f;
    auto path = ZLVUtilities::getOrCreateZelvaroFilePath(f.context, "config", "custom_id");
    auto root = f.dir.path() / "Caches" / "zlv";
    EXPECT_EQ(path, root / "config" / "custom_id");
    EXPECT_TRUE(std::filesystem::is_directory(root / "config"));
    EXPECT_TRUE(pf::isExcludedFromBackup(root));  // on the very first run too
    ::removexattr(root.c_str(), pf::kBackupExcludedAttribute);
    // After the mark is removed by hand, a second request through the same context does not set it
    // again, so marking happens once per context.
    ZLVUtilities::getOrCreateZelvaroFilePath(f.context, "assets", "x");
    EXPECT_FALSE(pf::isExcludedFromBackup(root));  // not touched again
    // Temp paths are built the same way under the temp root's zlv folder, and their folder is
    // created.
    EXPECT_EQ(ZLVUtilities::getOrCreateZelvaroTempFilePath(f.context, "compressed", "a.gz"),
              f.dir.path() / "tmp" / "zlv" / "compressed" / "a.gz");
    EXPECT_TRUE(std::filesystem::is_directory(f.dir.path() / "tmp" / "zlv" / "compressed"));
}

// Null object members are dropped, and so are null array elements: "a" disappears and "b" keeps
// one of its two elements.
TEST(ZLVUtilities, StripPlistDropsNulls) {
    auto v = ZLVUtilities::stripPlist(nlohmann::json{{"a", nullptr}, {"b", {1, nullptr}}});
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->find("a"));
    EXPECT_EQ(v->find("b")->array()->size(), 1u);
}
