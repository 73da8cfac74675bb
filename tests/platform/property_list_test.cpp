/*
 * Round-trips property lists through files and XML text. A sample holding one value of each type
 * must read back equal and be readable by Python's plistlib. Bytes that are not valid UTF-8 are
 * written as replacement characters. Truncated, foreign, empty or missing files, and text
 * containing a zero character, all read as an empty result. Converting from JSON drops nulls and
 * turns integers too large for the type into reals.
 */
#include "platform/property_list.hpp"

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using velquor::platform::PlistValue;
namespace pf = velquor::platform;

namespace {

// The integer lies outside the 32-bit range and the data holds a zero byte and 0xFF, so neither
// may be narrowed or cut short at the zero. Each call builds an equal, fresh value to compare
// against.
PlistValue sample() {
    PlistValue::Dictionary d;
    d["text"] = "h\xC3\xA9llo";
    d["int"] = PlistValue(static_cast<std::int64_t>(-9000000000LL));
    d["real"] = 2.5;
    d["yes"] = true;
    d["date"] = PlistValue::Date{1456827630};
    d["data"] = PlistValue::Data{std::string("\0\x01\xFF", 3)};
    d["list"] = PlistValue::Array{1, "two", PlistValue::Dictionary{}};
    return PlistValue(d);
}

}  // namespace

TEST(PropertyList, EveryTypeSurvivesAFileAndPythonReadsIt) {
    vqtest::TempDir dir;
    auto file = dir.path() / "sub.plist";
    std::error_code ec;
    ASSERT_TRUE(pf::writePlistFile(file, sample(), ec)) << ec.message();
    auto back = pf::readPlistFile(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample());

    // The script prints seven values on one line, separated by spaces, with the date as ISO text
    // and the data as lowercase hex.
    auto script = dir.path() / "read.py";
    vqtest::writeFile(script,
                      "import plistlib,sys\n"
                      "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                      "print(d['text'],d['int'],d['real'],d['yes'],d['date'].isoformat(),d['data'].hex(),"
                      "d['list'][1])\n");
    auto out = dir.path() / "out.txt";
    std::string cmd = "python3 " + script.string() + " " + file.string() + " > " + out.string();
    // std::system returns 0 only when python3 runs and the script exits normally.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(vqtest::readAll(out), "h\xC3\xA9llo -9000000000 2.5 True 2016-03-01T10:20:30 0001ff two\n");
}

TEST(PropertyList, UnwritableCharactersBecomeReplacementsAndStillLoad) {
    // There are three bad spots: a control byte, a lone 0xFF, and a multibyte lead byte cut off at
    // the end. The same string serves as both key and value.
    std::string bad = std::string("a\x01") + "b\xFF" + "c\xC3";
    PlistValue::Dictionary d;
    d[bad] = bad;
    auto back = pf::parsePlist(pf::plistToXml(PlistValue(d)));
    ASSERT_TRUE(back);
    // Each bad spot becomes the same three-byte replacement sequence, and the entry is found under
    // the replaced key.
    const std::string want = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD";
    const auto* v = back->find(want);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->text(), want);
}

TEST(PropertyList, CorruptOrMissingFilesReadAsNothing) {
    vqtest::TempDir dir;
    // The first 120 bytes cut the XML off mid-document. "missing" is never written, so all four
    // names must read as nothing.
    vqtest::writeFile(dir.path() / "cut", pf::plistToXml(sample()).substr(0, 120));
    vqtest::writeFile(dir.path() / "junk", "not a plist at all");
    vqtest::writeFile(dir.path() / "empty", "");
    for (const char* name : {"cut", "junk", "empty", "missing"})
        EXPECT_FALSE(pf::readPlistFile(dir.path() / name)) << name;
}

// A zero byte in a stored file's text (a damaged disk block) reads as nothing:
// the library's own getters would end the process on it.
TEST(PropertyList, ZeroBytesInTextReadAsNothing) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><dict>";
    const std::string tail = "</dict></array></plist>";
    const std::string cases[] = {
        head + "<key>url</key><string>a" + std::string(1, '\0') + "b</string>" + tail,
        head + "<key>u" + std::string(1, '\0') + "rl</key><string>ab</string>" + tail,
        head + "<key>url</key><string>a&#0;b</string>" + tail,
        head + "<key>u&#x00;rl</key><string>ab</string>" + tail,
    };
    for (const auto& bytes : cases) EXPECT_FALSE(pf::parsePlist(bytes)) << bytes.size();
    // A character reference to any code other than zero decodes normally, here to a newline.
    auto fine = pf::parsePlist(head + "<key>url</key><string>a&#10;b</string>" + tail);
    ASSERT_TRUE(fine);
    EXPECT_EQ(*fine->array()->at(0).find("url")->text(), "a\nb");
}

TEST(PropertyList, JsonConversionsDropNulls) {
    auto json = nlohmann::json::parse(R"({"a":null,"b":[1,null,"x",true],"c":{"d":1.5},
                                          "big":18446744073709551615})");
    auto value = pf::plistFromJson(json);
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->find("a"));
    EXPECT_EQ(pf::plistToJson(*value->find("b")), nlohmann::json::parse(R"([1,"x",true])"));
    EXPECT_EQ(*value->find("big")->real(), 18446744073709551615.0);
    EXPECT_FALSE(pf::plistFromJson(nullptr));
    // Data becomes base64 text in JSON, so "ab" gives "YWI=".
    EXPECT_EQ(pf::plistToJson(PlistValue::Data{"ab"}), "YWI=");
}
