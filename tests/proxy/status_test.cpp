/*
 * Exercises the process-wide status record that the proxy serves as JSON: its bounded error list,
 * per-name chunk statistics, the cutting of long texts, escaping of the answer, clear(), the
 * heartbeat lines written to stderr and use from several threads. Every test reaches the one
 * shared record through Status::instance(), so the fixture resets it before and after each test;
 * otherwise errors, statistics and rates from one test would show in the next. Answers are checked
 * twice: as exact text for layout and escaping, and parsed back with Boost's property tree reader
 * for keys and values.
 */
#include "proxy/status.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vp = velquor::proxy;
using boost::property_tree::ptree;

namespace {

class StatusTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps each test independent of run order, since the record outlives
    // every test.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        // clear() writes a line to stderr (its text is checked in ClearKeepsRateAndBuffer);
        // capturing and dropping it keeps the test log quiet.
        testing::internal::CaptureStderr();
        status().clear();
        testing::internal::GetCapturedStderr();
        // clear() leaves the average, the buffer and both bandwidth values as they were, so each
        // is zeroed here by hand to match empty_json.
        status().set_average(0);
        status().set_buffer(0, 0);
        status().set_bandwidths({});
        status().set_current_bandwidth(0);
    }

    static vp::Status& status() { return vp::Status::instance(); }

    static std::string json() {
        std::string out;
        status().to_json(out);
        return out;
    }

    // Boost's reader throws on malformed text, which BytesOutsidePrintableAsciiAreEscaped relies
    // on to prove the answer is valid JSON.
    static ptree parsed(const std::string& text) {
        std::istringstream in(text);
        ptree tree;
        boost::property_tree::read_json(in, tree);
        return tree;
    }

    // Lists child names in stored order, which for a parsed tree is their order in the text, so
    // tests pin both which members exist and their order.
    static std::vector<std::string> keys(const ptree& tree) {
        std::vector<std::string> out;
        for (const auto& child : tree) out.push_back(child.first);
        return out;
    }
};

// The exact text of a fresh record in the layout of Boost's JSON writer: four-space indent, every
// value a string, and an empty error or chunk list written as an empty string instead of an array.
const char empty_json[] =
    "{\n"
    "    \"errors\": \"\",\n"
    "    \"chunks\": \"\",\n"
    "    \"bandwidth\": {\n"
    "        \"average\": \"0\"\n"
    "    },\n"
    "    \"buffer\": {\n"
    "        \"max\": \"0\",\n"
    "        \"value\": \"0\"\n"
    "    }\n"
    "}\n";

}  // namespace

// Both calls must return the same address: all tests share one record, which is why the fixture
// resets it.
TEST_F(StatusTest, InstanceIsOneRecord) { EXPECT_EQ(&vp::Status::instance(), &vp::Status::instance()); }

TEST_F(StatusTest, EmptyRecordJson) {
    const std::string text = json();
    EXPECT_EQ(text, empty_json);

    const ptree tree = parsed(text);
    EXPECT_EQ(keys(tree), (std::vector<std::string>{"errors", "chunks", "bandwidth", "buffer"}));
    EXPECT_EQ(tree.get<std::string>("errors"), "");
    EXPECT_EQ(tree.get<std::string>("chunks"), "");
    EXPECT_EQ(keys(tree.get_child("bandwidth")), std::vector<std::string>{"average"});
    EXPECT_EQ(tree.get<std::string>("bandwidth.average"), "0");
    EXPECT_EQ(keys(tree.get_child("buffer")), (std::vector<std::string>{"max", "value"}));
}

TEST_F(StatusTest, ErrorListKeepsTheNewest) {
    // Adding max_errors + 50 errors drops the 50 oldest, so the kept list runs from n = 50 to n =
    // max_errors + 49, oldest first.
    for (unsigned i = 0; i < vp::Status::max_errors + 50; ++i) {
        boost::property_tree::ptree extra;
        extra.put("n", i);
        status().add_error(101, extra);
    }
    const auto errors = status().get_errors();
    ASSERT_EQ(errors.size(), vp::Status::max_errors);
    EXPECT_EQ(errors.front().extra.get<unsigned>("n"), 50u);
    EXPECT_EQ(errors.back().extra.get<unsigned>("n"), vp::Status::max_errors + 49);
}

// Whatever the proxy was asked before, the answer stays small: a long address
// in an error and a long stream name are cut (their full length noted), and
// the statistics keep their names updated last.
TEST_F(StatusTest, LongTextsAndManyNamesKeepTheAnswerBounded) {
    const std::string address = "http://origin.test/" + std::string(1000000, 'a');
    ptree extra;
    extra.put("url", address);
    extra.put("attempts", 4);
    status().add_error(101, extra);
    // Statistic names are cut like error texts, so both samples land on one record: count 2, sum
    // 100 + 300 = 400.
    status().add_statistic(address, 100);
    status().add_statistic(address, 300);  // the same (cut) name

    const ptree tree = parsed(json());
    const std::string kept = address.substr(0, vp::Status::max_text) + "...(1000019 bytes)";
    EXPECT_EQ(tree.get_child("errors").front().second.get<std::string>("extra.url"), kept);
    EXPECT_EQ(tree.get_child("errors").front().second.get<std::string>("extra.attempts"), "4");
    EXPECT_EQ(tree.get_child("chunks").front().second.get<std::string>("name"), kept);
    EXPECT_EQ(tree.get_child("chunks").front().second.get<std::string>("count"), "2");
    // Lookup with the uncut address still finds the record, so the name is cut the same way before
    // searching.
    EXPECT_EQ(status().get_statistic(address)->sum, 400u);
    // A text of exactly max_text characters comes back unchanged: cutting starts only above that
    // length.
    EXPECT_EQ(vp::Status::kept_text(std::string(vp::Status::max_text, 'x')), std::string(vp::Status::max_text, 'x'));

    // New names beyond max_statistics evict the least recently updated. The address plus
    // max_statistics + 20 streams is 21 too many; the address was updated at i = 60, after stream0
    // to stream20, so those 21 streams go and stream21 is the oldest left.
    for (unsigned i = 0; i < vp::Status::max_statistics + 20; ++i) {
        status().add_statistic("stream" + std::to_string(i), i);
        if (i == 60) status().add_statistic(address, 1);  // updated since: it stays
    }
    EXPECT_EQ(status().statistic_count(), vp::Status::max_statistics);
    EXPECT_TRUE(status().get_statistic(address));
    EXPECT_FALSE(status().get_statistic("stream0"));
    EXPECT_FALSE(status().get_statistic("stream20"));
    EXPECT_TRUE(status().get_statistic("stream21"));
    EXPECT_TRUE(status().get_statistic("stream" + std::to_string(vp::Status::max_statistics + 19)));
    // Even with a cut address among max_statistics records, the whole answer stays under 32 KiB.
    EXPECT_LT(json().size(), 32u * 1024);
}

TEST_F(StatusTest, StatisticsKeepCountSumMinMax) {
    const uint64_t big = std::numeric_limits<uint64_t>::max();
    // Each row gives a name, its samples and the expected count, sum, min and max. The last two
    // rows show the sum holding at the uint64_t maximum instead of wrapping: big + 5 would wrap to
    // 4, yet big is expected.
    const struct {
        const char* name;
        std::vector<uint64_t> samples;
        uint64_t count, sum, min, max;
    } rows[] = {
        {"two", {100, 300}, 2, 400, 100, 300},
        {"one", {7}, 1, 7, 7, 7},
        {"down-up", {300, 100, 200, 50, 400}, 5, 1050, 50, 400},
        {"zero-big", {big, 0}, 2, big, 0, big},
        {"sum stays at the largest value", {big, 5}, 2, big, 5, big},
    };
    for (const auto& r : rows)
        for (uint64_t v : r.samples) status().add_statistic(r.name, v);

    // Five distinct names in rows give five records, however many samples each got.
    EXPECT_EQ(status().statistic_count(), 5u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto s = status().get_statistic(r.name);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->count, r.count);
        EXPECT_EQ(s->sum, r.sum);
        EXPECT_EQ(s->min, r.min);
        EXPECT_EQ(s->max, r.max);
    }
    // An unknown name yields an empty result instead of a new record.
    EXPECT_FALSE(status().get_statistic("absent"));

    // JSON: one record per name in name order, members in a fixed order, numbers as text.
    const ptree tree = parsed(json());
    std::vector<std::string> names;
    for (const auto& item : tree.get_child("chunks")) {
        EXPECT_EQ(keys(item.second), (std::vector<std::string>{"count", "sum", "min", "max", "name"}));
        names.push_back(item.second.get<std::string>("name"));
    }
    // Records come out sorted by name in byte order, not in the order they were added.
    EXPECT_EQ(names, (std::vector<std::string>{"down-up", "one", "sum stays at the largest value", "two", "zero-big"}));
    // Pins the writer's layout: chunk members sit at twelve spaces of indent, inside the array
    // element, each number quoted as text.
    EXPECT_NE(json().find("\"count\": \"2\",\n            \"sum\": \"400\",\n            \"min\": \"100\",\n"
                          "            \"max\": \"300\",\n            \"name\": \"two\""),
              std::string::npos);
}

TEST_F(StatusTest, ErrorsWithAndWithoutExtra) {
    ptree extra;
    extra.put("url", "http://example.test/chunks/a.ts?x=1");
    extra.put("attempts", 4);
    status().add_error(101, extra);
    status().add_error(105);
    ptree message;
    message.put("message", "bind: Address already in use");
    status().add_error(103, message);
    EXPECT_EQ(status().error_count(), 3u);

    const std::string text = json();
    // Every slash of a string carries a backslash.
    EXPECT_NE(text.find("\"url\": \"http:\\/\\/example.test\\/chunks\\/a.ts?x=1\""), std::string::npos) << text;

    const ptree tree = parsed(text);
    std::vector<ptree> errors;
    for (const auto& item : tree.get_child("errors")) errors.push_back(item.second);
    ASSERT_EQ(errors.size(), 3u);

    // Errors come out in the order they were added; an error with extra data writes time, code and
    // extra, one without only time and code.
    EXPECT_EQ(keys(errors[0]), (std::vector<std::string>{"time", "code", "extra"}));
    EXPECT_EQ(errors[0].get<std::string>("code"), "101");
    EXPECT_EQ(errors[0].get<std::string>("extra.url"), "http://example.test/chunks/a.ts?x=1");
    EXPECT_EQ(errors[0].get<std::string>("extra.attempts"), "4");

    EXPECT_EQ(keys(errors[1]), (std::vector<std::string>{"time", "code"}));
    EXPECT_EQ(errors[1].get<std::string>("code"), "105");

    EXPECT_EQ(errors[2].get<std::string>("code"), "103");
    EXPECT_EQ(errors[2].get<std::string>("extra.message"), "bind: Address already in use");

    // "time" is the error's age in whole seconds: just added, so 0 (1 across a second boundary).
    for (const auto& e : errors) {
        const auto age = e.get<int64_t>("time");
        EXPECT_GE(age, 0);
        EXPECT_LE(age, 1);
    }
}

TEST_F(StatusTest, BytesOutsidePrintableAsciiAreEscaped) {
    ptree extra;
    extra.put("message", std::string("caf\xC3\xA9 \x01\x7F\"q\\", 11));
    status().add_error(103, extra);
    const std::string text = json();
    EXPECT_NE(text.find("\"message\": \"caf\\u00C3\\u00A9 \\u0001\\u007F\\\"q\\\\\""), std::string::npos) << text;
    // Every byte of the answer is below 0x7F, so the answer is plain ASCII.
    for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x7F);
    EXPECT_NO_THROW(parsed(text));
}

TEST_F(StatusTest, ClearKeepsRateAndBuffer) {
    // clear() removes errors and statistics only; the average, buffer and both bandwidth values
    // set here must survive it.
    status().set_average(1234);
    status().set_buffer(10, 20);
    status().set_bandwidths({500, 1500});
    status().set_current_bandwidth(1500);
    status().add_statistic("s", 1);
    status().add_error(101);

    testing::internal::CaptureStderr();
    status().clear();
    // The message begins with a newline and ends without one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n v Clear status");

    EXPECT_EQ(status().error_count(), 0u);
    EXPECT_EQ(status().statistic_count(), 0u);
    EXPECT_EQ(status().get_average(), 1234u);
    EXPECT_EQ(status().get_bandwidths(), (std::vector<uint64_t>{500, 1500}));
    EXPECT_EQ(status().get_current_bandwidth(), 1500u);

    const ptree tree = parsed(json());
    EXPECT_EQ(tree.get<std::string>("errors"), "");
    EXPECT_EQ(tree.get<std::string>("chunks"), "");
    EXPECT_EQ(tree.get<std::string>("bandwidth.average"), "1234");
    EXPECT_EQ(tree.get<std::string>("buffer.max"), "20");
    EXPECT_EQ(tree.get<std::string>("buffer.value"), "10");
    // The bandwidths are kept but not reported.
    EXPECT_EQ(keys(tree), (std::vector<std::string>{"errors", "chunks", "bandwidth", "buffer"}));
    EXPECT_EQ(keys(tree.get_child("bandwidth")), std::vector<std::string>{"average"});
}

TEST_F(StatusTest, HeartbeatLines) {
    // Each item becomes one [HB] line with its index. Per the expected text, an item's second and
    // third fields print as n: a/b, and its three lengths print in kB by integer division, e.g.
    // (2048 * 1024 + 1023) / 1024 = 2048 and 5000 / 1024 = 4; the first field and the second
    // argument of print_heartbeat leave no trace in these lines.
    const std::vector<vp::heartbeat_item> items = {
        {1005, 1005, 1005, 2, 200, true, false, true, 2048 * 1024, 2048 * 1024 + 1023, 2048 * 1024},
        {1006, 1006, 0, 1, 0, false, true, false, 100, 5000, 0},
        {1007, 0, 77, 3, 404, false, false, false, 0, 0, 3 * 1024},
    };
    testing::internal::CaptureStderr();
    status().print_heartbeat(items, 1005);
    // An empty list prints only the buffer summary, with both sums 0.
    status().print_heartbeat({}, 7);
    // Both buffer values are divided by 1024 with truncation: 3 MiB gives 3072, and 32 MiB + 1023
    // bytes gives 32768.
    status().print_average(3 * 1024 * 1024, 32 * 1024 * 1024 + 1023, 4321);
    const std::string out = testing::internal::GetCapturedStderr();

    const std::string expected =
        "\n[HB] [0] n: 1005/1005 s: 2 h: 200 complete: 1 remove: 0 finish: 1 len: 2048 / 2048 / 2048 kB"
        "\n[HB] [1] n: 1006/0 s: 1 h: 0 complete: 0 remove: 1 finish: 0 len: 0 / 4 / 0 kB"
        "\n[HB] [2] n: 0/77 s: 3 h: 404 complete: 0 remove: 0 finish: 0 len: 0 / 0 / 3 kB"
        // sums are taken in bytes, then divided: (2097152+1023+5000+0)/1024 and (2097152+3072)/1024
        "\n[HB] chunks buffer: 2053/2051 kB"
        "\n[HB] chunks buffer: 0/0 kB"
        "\n[HB] avg: 4321 kbs, buffer: 3072/32768 kB\n";
    EXPECT_EQ(out, expected);
}

// Four writers each add samples 1 to 500 under one name, an error every 100th sample and a new
// average, while a fifth thread serialises 200 times; the totals prove no update was lost: count 4
// × 500 = 2000, sum 4 × 500 × 501 / 2 = 501000, errors 4 × 5 = 20.
TEST_F(StatusTest, ConcurrentWritersAndReaders) {
    const int writers = 4;
    const int samples = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([w] {
            for (int i = 1; i <= samples; ++i) {
                status().add_statistic("rate", static_cast<uint64_t>(i));
                if (i % 100 == 0) status().add_error(101);
                status().set_average(static_cast<uint64_t>(w * 1000 + i));
            }
        });
    threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) {
            std::string out;
            status().to_json(out);
            // ASSERT inside this void lambda only returns from the lambda; the failure is still
            // recorded for the test.
            ASSERT_FALSE(out.empty());
        }
    });
    for (auto& t : threads) t.join();

    auto s = status().get_statistic("rate");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count, static_cast<uint64_t>(writers * samples));
    EXPECT_EQ(s->sum, static_cast<uint64_t>(writers) * samples * (samples + 1) / 2);
    EXPECT_EQ(s->min, 1u);
    EXPECT_EQ(s->max, static_cast<uint64_t>(samples));
    EXPECT_EQ(status().error_count(), static_cast<size_t>(writers * samples / 100));
}
