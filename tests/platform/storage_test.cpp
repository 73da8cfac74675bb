// User defaults, bundle settings, the device's vendor identifier, atomic files
// and the platform log, against real files under a temporary home.
#include "platform/bundle.hpp"
#include "platform/device.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/user_defaults.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velquor::platform;
namespace fs = std::filesystem;

namespace {

// Fallbacks answer reads but are never saved, and they live only in the instance that registered
// them; a boolean fallback reads as the string "1". Set values override fallbacks and remove
// deletes a key. save writes only the stored keys, and it succeeds even though the test never
// creates the prefs folder.
TEST(UserDefaults, RegisteredValuesAreNotStoredAndStoredOnesWinAndSurvive) {
    vqtest::TempDir dir;
    auto file = dir.path() / "prefs" / "app.json";
    {
        UserDefaults defaults(file);
        defaults.registerFallbacks({{"UserAgent", "vqplayer/ios"}, {"flag", true}});
        EXPECT_EQ(defaults.string("UserAgent"), "vqplayer/ios");
        EXPECT_EQ(defaults.string("flag"), "1");
        EXPECT_TRUE(defaults.boolean("flag"));
        defaults.set("UserAgent", "page/2");
        defaults.set("count", 7);
        defaults.set("gone", "x");
        defaults.remove("gone");
        EXPECT_EQ(defaults.string("UserAgent"), "page/2");
        EXPECT_EQ(defaults.integer("count"), 7);
        EXPECT_FALSE(defaults.string("gone"));
        EXPECT_TRUE(defaults.save());
    }
    auto stored = nlohmann::json::parse(vqtest::readAll(file));
    EXPECT_EQ(stored, (nlohmann::json{{"UserAgent", "page/2"}, {"count", 7}}));

    UserDefaults again(file);
    EXPECT_EQ(again.string("UserAgent"), "page/2");
    EXPECT_FALSE(again.string("flag"));  // registration is per run
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// Text that is not JSON loads as empty defaults, and the next save replaces it with valid JSON.
TEST(UserDefaults, UnreadableFileStartsEmptyAndIsReplacedAtTheNextWrite) {
    vqtest::TempDir dir;
    auto file = dir.path() / "app.json";
    vqtest::writeFile(file, "{not json");
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.object("anything"));
    defaults.set("k", "v");
    ASSERT_TRUE(defaults.save());
    EXPECT_EQ(nlohmann::json::parse(vqtest::readAll(file))["k"], "v");
}

TEST(Bundle, ReadsSettingsAndRefusesAMissingOrBrokenInfoFile) {
    vqtest::TempDir dir;
    // Loading throws BundleError when Info.json is absent, and again when it holds an array
    // instead of an object.
    EXPECT_THROW(Bundle::load(dir.path()), BundleError);
    vqtest::writeFile(dir.path() / "Info.json", "[1]");
    EXPECT_THROW(Bundle::load(dir.path()), BundleError);
    vqtest::writeFile(dir.path() / "Info.json",
                      R"({"Middleware": "mw.example:8080", "CFBundleShortVersionString": "2.1",
                          "zelvaro_zoneIDs": "a;b", "build": 12, "list": []})");
    auto bundle = Bundle::load(dir.path());
    EXPECT_EQ(bundle.string("Middleware"), "mw.example:8080");
    EXPECT_EQ(bundle.string("CFBundleShortVersionString"), "2.1");
    // Numbers read back as text, while arrays and absent keys read as nothing.
    EXPECT_EQ(bundle.string("build"), "12");
    EXPECT_FALSE(bundle.string("list"));
    EXPECT_FALSE(bundle.string("absent"));
    EXPECT_EQ(bundle.identifier(), "vqplayer");
}

TEST(Device, VendorIdentifierIsKeptAcrossRunsAndVersionsCompareNumerically) {
    vqtest::TempDir dir;
    DeviceFacts facts;
    facts.systemVersion = "9.3";
    std::string first;
    {
        Device device(facts, dir.path());
        first = device.vendorIdentifier();
        EXPECT_TRUE(vqtest::isUpperUuid(first)) << first;
        // In the upper-case 8-4-4-4-12 layout, index 14 holds the version digit and index 19 the
        // variant digit. For random identifiers the variant digit is 8, 9, A or B.
        EXPECT_EQ(first[14], '4');  // a random (version 4) UUID
        EXPECT_NE(std::string("89AB").find(first[19]), std::string::npos);
        // Versions compare part by part as numbers, so 10.0 is above 9.3. A trailing zero part
        // leaves 9.3.0 equal to 9.3.
        EXPECT_EQ(device.compareSystemVersion("9.0"), 1);
        EXPECT_EQ(device.compareSystemVersion("10.0"), -1);
        EXPECT_EQ(device.compareSystemVersion("9.3.0"), 0);
        EXPECT_FALSE(device.name().empty());
    }
    // A second device over the same folder reads back the stored identifier instead of making a
    // new one.
    Device again(facts, dir.path());
    EXPECT_EQ(again.vendorIdentifier(), first);
    EXPECT_NE(makeUuid(), makeUuid());
}

TEST(Files, AtomicWriteReplacesWholeAndReportsAFolderThatIsMissing) {
    vqtest::TempDir dir;
    auto file = dir.path() / "f";
    std::error_code ec;
    ASSERT_TRUE(writeFileAtomically(file, "old", ec));
    ASSERT_TRUE(writeFileAtomically(file, "new contents", ec));
    EXPECT_EQ(readFile(file), "new contents");
    // The write does not create the missing folder. It returns false, sets ec, and leaves no file
    // behind.
    EXPECT_FALSE(writeFileAtomically(dir.path() / "missing" / "f", "x", ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(readFile(dir.path() / "missing" / "f"));
}

TEST(Log, EachLineIsOneWholeLineOnStandardErrorEvenFromManyThreads) {
    vqtest::TempDir dir;
    auto file = dir.path() / "err.log";
    {
        // The guard sends standard error to the file and restores it at the end of the block,
        // before the file is read.
        vqtest::StderrGuard guard;
        guard.redirectTo(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t] {
                // Eight threads each write 100 long lines at the same time, 800 in all. Any mixing
                // of text within a line would break its shape.
                for (int i = 0; i < 100; ++i) log("thread %d line %d %s", t, i, std::string(200, 'x').c_str());
            });
        for (auto& th : threads) th.join();
        // The text is passed as an argument, so its percent sign is printed rather than treated as
        // a format. This line is left out of the count.
        log("%s", "100% literal");
    }
    std::istringstream in(vqtest::readAll(file));
    std::string line;
    int lines = 0;
    // The expected shape has placeholders for the varying parts, such as the timestamp and the
    // numbers, followed by the 200-character run.
    std::string shape = "####-##-## ##:##:##.### *[*:*] thread # line * " + std::string(200, 'x');
    while (std::getline(in, line)) {
        if (line.find("100% literal") != std::string::npos) continue;
        EXPECT_TRUE(vqtest::matchesShape(line, shape)) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 800);
}

}  // namespace
