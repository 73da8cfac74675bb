// Asset records, the cache's budget and gzip inflation, on real files.
#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/core/zlv_zlib.hpp"

#include "ads_harness.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

// Compresses with window bits 31 so the output is one gzip member. The buffer is deflateBound plus
// slack, so a single Z_FINISH call finishes, and the buffer is then cut to total_out.
std::string gzipOf(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Deterministic, varied bytes computed from each index.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
}

}  // namespace

// The cases show that two members inflate to a + b, and that empty, plain and truncated input
// fails. The limit is inclusive: 100,000 output bytes pass a limit of 100,000 and fail one of
// 99,999.
TEST(ZLVZlib, InflationTable) {
    vqtest::TempDir dir;
    const std::string a = pattern(100000), b = "second member";
    struct Case {
        const char* name;
        std::string file;
        std::uint64_t limit;
        std::optional<std::string> result;
    } cases[] = {
        {"whole", gzipOf(a), ZLVZlib::kDefaultLimit, a},
        {"truncated", gzipOf(a).substr(0, 2000), ZLVZlib::kDefaultLimit, std::nullopt},
        {"plain", a, ZLVZlib::kDefaultLimit, std::nullopt},
        {"two members", gzipOf(a) + gzipOf(b), ZLVZlib::kDefaultLimit, a + b},
        {"empty", "", ZLVZlib::kDefaultLimit, std::nullopt},
        {"over the cap", gzipOf(a), 99999, std::nullopt},
        {"at the cap", gzipOf(a), 100000, a},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same in.gz and out files.
        auto in = dir.path() / "in.gz", out = dir.path() / "out";
        vqtest::writeFile(in, c.file);
        bool ok = ZLVZlib::decompressFromURL(in, out, c.limit);
        EXPECT_EQ(ok, c.result.has_value()) << c.name;
        if (ok) {
            EXPECT_EQ(vqtest::readAll(out), *c.result) << c.name;
        }
    }
    // The failures each say why in the SDK's log.
    ZLVContext context(dir.path(), dir.path(), std::make_shared<velquor::platform::ManualClock>());
    context.setInternalLogging(true);
    adstest::LogLines log;
    EXPECT_FALSE(ZLVZlib::decompressFromURL(dir.path() / "missing", dir.path() / "out", ZLVZlib::kDefaultLimit,
                                            &context));
    EXPECT_EQ(log.count("Error decompressing file: could not open input stream to compressed file."), 1u);
    EXPECT_FALSE(ZLVZlib::decompressFromURL(dir.path() / "in.gz", dir.path() / "no" / "out", ZLVZlib::kDefaultLimit,
                                            &context));
    EXPECT_EQ(log.count("Error decompressing file: No such file or directory"), 1u);
    // Overwrites in.gz with the plain pattern, so the input opens but does not inflate.
    vqtest::writeFile(dir.path() / "in.gz", a);
    EXPECT_FALSE(ZLVZlib::decompressFromURL(dir.path() / "in.gz", dir.path() / "out", ZLVZlib::kDefaultLimit, &context));
    EXPECT_EQ(log.count("Zlib error during decompression."), 1u);
}

// The key is the sha1 of the URL, an underscore and the date, or of the URL and an underscore when
// there is no date. The extension comes from the path without its query. It falls back to dat when
// the extension is empty, longer than ten characters, percent-encoded or not parsable. downloadUrl
// inserts .gz at the end of the path, before the query and the fragment.
TEST(ZLVAsset, KeysNamesAndDownloadAddresses) {
    EXPECT_EQ(ZLVAsset::keyFor("http://a.test/v.mp4", std::string("Mon")),
              ZLVUtilities::sha1("http://a.test/v.mp4_Mon"));
    EXPECT_EQ(ZLVAsset::keyFor("http://a.test/v.mp4", std::nullopt), ZLVUtilities::sha1("http://a.test/v.mp4_"));
    struct Case {
        const char* url;
        const char* ext;
    } cases[] = {{"http://a.test/v/clip.mp4?x=1.png", "mp4"}, {"http://a.test/v/page", "dat"},
                 {"http://a.test/v/x.", "dat"},               {"http://a.test/x.abcdefghijk", "dat"},
                 {"http://a.test/x.abcdefghij", "abcdefghij"}, {"http://a.test/x.p%2Fng", "dat"},
                 {"not a url", "dat"}};
    for (const auto& c : cases)
        EXPECT_EQ(ZLVAsset::fileNameFor("k", c.url), std::string("asset_k.") + c.ext) << c.url;
    EXPECT_EQ(ZLVAssetDownloader::downloadUrl("http://a.test/v/clip.mp4?x=1#f"), "http://a.test/v/clip.mp4.gz?x=1#f");
    EXPECT_EQ(ZLVAssetDownloader::downloadUrl("http://a.test/v/clip.mp4"), "http://a.test/v/clip.mp4.gz");
}

// After n attempts the wait is waits[n-1] seconds: the asset is not ready at exactly that second
// and is ready 1 ms later. The eighth wait equals the seventh, and a fresh asset is ready at once.
TEST(ZLVAsset, BackoffByAttemptsAtTheExactSecond) {
    adstest::AdsApp a;
    ZLVContext context(a.app->folders().caches(), a.app->folders().tmp(), a.clock);
    const double waits[] = {2, 60, 300, 1200, 3600, 7200, 9600, 9600};
    for (int attempts = 1; attempts <= 8; ++attempts) {
        ZLVAsset asset(context, "http://a.test/v.mp4", std::nullopt, nullptr);
        EXPECT_TRUE(asset.isReadyForDownloadAttempt());
        for (int i = 0; i < attempts; ++i) asset.onStartDownload();
        a.clock->advance(pf::seconds(waits[attempts - 1]));
        EXPECT_FALSE(asset.isReadyForDownloadAttempt()) << attempts;
        a.clock->advance(pf::seconds(0.001));
        EXPECT_TRUE(asset.isReadyForDownloadAttempt()) << attempts;
    }
    ZLVAsset ahead(context, "http://a.test/v.mp4", std::nullopt, nullptr);
    ahead.onStartDownload();
    // A last attempt three hours ahead counts as now, so the single attempt's 2 s wait starts from
    // the current time.
    ahead.setLastDownloadAttempt(a.clock->wallNow() + std::chrono::hours(3));
    EXPECT_FALSE(ahead.isReadyForDownloadAttempt());  // corrected to now, then the full wait
    a.clock->advance(pf::seconds(2.001));
    EXPECT_TRUE(ahead.isReadyForDownloadAttempt());
}

namespace {
// Each ManagerFixture has its own application and temporary home, so every table case starts
// empty.
struct ManagerFixture {
    ManagerFixture() {
        core = adstest::makeCore(*a.app, ZLVCoreSettings{"http://127.0.0.1:9/zlv", nullptr});
        manager = std::make_unique<ZLVAssetManager>(*core);
    }
    // A ready asset with a real file of `size` bytes, referenced `seconds` ago (no reference left).
    std::shared_ptr<ZLVAsset> readyFile(const std::string& url, std::size_t size, bool keepReference = false) {
        auto asset = manager->addAsset(url, std::nullopt);
        vqtest::writeFile(asset->contentPath(), std::string(size, 'x'));
        asset->finishedDownload();
        if (!keepReference) asset->dereference();
        // The 10 s advance gives each later asset a newer reference time, so the order of creation
        // is also the order of age.
        a.clock->advance(pf::seconds(10));
        return asset;
    }
    adstest::AdsApp a;
    std::unique_ptr<ZLVCore> core;
    std::unique_ptr<ZLVAssetManager> manager;
};
}  // namespace

// Pruning happens in saveAssets. Three files of 3,000,000 bytes make 9,000,000. With a budget of
// 5,000,000 the two oldest go, leaving 3,000,000. When the oldest is held, it stays and the other
// two go.
TEST(ZLVAssetManager, PruningKeepsTheBudgetWithRealFiles) {
    struct Case {
        std::int64_t budget;
        bool referenceOldest;
        std::vector<bool> kept;  // oldest first
    } cases[] = {
        {5000000, false, {false, false, true}},
        {5000000, true, {true, false, false}},  // a held asset stays, the next two go
        {1000000, false, {true, true, true}},   // no budget below a million bytes
    };
    for (const auto& c : cases) {
        ManagerFixture f;
        f.manager->setMediaPoolSize(c.budget);
        std::vector<std::shared_ptr<ZLVAsset>> files;
        for (int i = 0; i < 3; ++i)
            files.push_back(f.readyFile("http://a.test/f" + std::to_string(i) + ".mp4", 3000000,
                                        i == 0 && c.referenceOldest));
        ASSERT_TRUE(f.manager->saveAssets());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(std::filesystem::exists(files[i]->contentPath()), c.kept[i]) << c.budget << " " << i;
            EXPECT_EQ(f.manager->findAsset(files[i]->url(), std::nullopt) != nullptr, c.kept[i]);
        }
    }
}

// A list that could not be written is written at the next save, though the
// table did not change in between.
TEST(ZLVAssetManager, AFailedListWriteIsWrittenOnceItCan) {
    ManagerFixture f;
    const auto file = f.a.app->folders().caches() / "zlv" / "config" / "asset_list_v2";
    // A directory at the list's path makes the first write fail; once it is removed, the next save
    // writes the list even though no asset changed.
    std::filesystem::create_directories(file / "in-the-way");
    auto asset = f.readyFile("http://a.test/kept.mp4", 3000000);
    EXPECT_FALSE(f.manager->saveAssets());
    std::filesystem::remove_all(file);
    EXPECT_TRUE(f.manager->saveAssets());
    auto list = pf::readPlistFile(file);
    ASSERT_TRUE(list && list->array());
    ASSERT_EQ(list->array()->size(), 1u);
    EXPECT_EQ(*list->array()->front().find("url")->text(), asset->url());
}

// Two assets of 3,000,000 bytes exceed a budget of 5,000,000, so one must go. The dated asset is
// older, yet the undated one is pruned, and the log shows its reference date as (null).
TEST(ZLVAssetManager, UndatedAssetsArePrunedFirstAndTheListSurvivesARestart) {
    ManagerFixture f;
    auto dated = f.readyFile("http://a.test/dated.mp4", 3000000);
    auto undated = f.readyFile("http://a.test/undated.mp4", 3000000);
    f.manager->saveAssets();
    // A list written without a reference date (an older file) loads as undated.
    auto list = pf::readPlistFile(f.a.app->folders().caches() / "zlv" / "config" / "asset_list_v2").value();
    for (auto& item : *list.array())
        if (*item.find("url")->text() == undated->url()) item.dictionary()->erase("last_reference");
    std::error_code ec;
    pf::writePlistFile(f.a.app->folders().caches() / "zlv" / "config" / "asset_list_v2", list, ec);
    f.manager = std::make_unique<ZLVAssetManager>(*f.core);
    EXPECT_EQ(f.manager->readyCount(), 2u);
    EXPECT_EQ(f.manager->findAsset(dated->url(), std::nullopt)->referenceCount(), 0);
    f.manager->setMediaPoolSize(5000000);
    // onAssetChanged precedes the save that prunes, and the log collector is attached before that
    // save so it sees the pruning line.
    f.manager->onAssetChanged();
    adstest::LogLines log;
    f.core->context().setInternalLogging(true);
    f.manager->saveAssets();
    EXPECT_TRUE(f.manager->findAsset(dated->url(), std::nullopt));
    EXPECT_FALSE(f.manager->findAsset(undated->url(), std::nullopt));
    EXPECT_EQ(log.count("Pruning asset to trim media pool (max size: 5000000; asset count: 2), asset: ZLVAsset <"), 1u);
    EXPECT_EQ(log.count("; last_reference: (null)"), 1u);
    EXPECT_EQ(log.count("; last_reference=(null)"), 1u);

    // A ready asset whose file went loads as not ready.
    std::filesystem::remove(dated->contentPath());
    f.manager = std::make_unique<ZLVAssetManager>(*f.core);
    EXPECT_EQ(f.manager->readyCount(), 0u);
}

TEST(ZLVAssetManager, AddingCountsReferencesAndQueuesOnce) {
    ManagerFixture f;
    EXPECT_FALSE(f.manager->addAsset("http://a.", std::nullopt));  // shorter than 10 characters
    EXPECT_TRUE(f.manager->addAsset("http://a.t", std::nullopt));
    auto first = f.manager->addAsset("http://a.test/v.mp4", std::string("1"));
    auto other = f.manager->addAsset("http://a.test/v.mp4", std::string("2"));
    EXPECT_NE(first->key(), other->key());
    EXPECT_NE(first->fileName(), other->fileName());
    auto before = first->lastReference();
    f.a.clock->advance(pf::seconds(5));
    EXPECT_EQ(f.manager->addAsset("http://a.test/v.mp4", std::string("1")), first);
    EXPECT_EQ(first->referenceCount(), 2);
    EXPECT_GT(*first->lastReference(), *before);
    EXPECT_EQ(f.manager->queuedDownloads(), 3u);
    // Three dereferences of a count of 2 leave 0, not a negative count.
    first->dereference();
    first->dereference();
    first->dereference();
    EXPECT_EQ(first->referenceCount(), 0);
}
