// SRT text as the subtitle overlay reads it.
#include "app/srt.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velquor::app;

namespace {

// One expected cue: its number as text, its start and end in seconds, and its text.
struct Expected {
    std::string number;
    double from, to;
    std::string text;
};

// Cues are pairs of number and cue compared by position, so their order matters. Checking the size
// first stops the loop before it indexes past either list.
void expectCues(const SubtitleCues& cues, const std::vector<Expected>& expected, const std::string& what) {
    ASSERT_EQ(cues.size(), expected.size()) << what;
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_EQ(cues[i].first, expected[i].number) << what << " #" << i;
        EXPECT_NEAR(cues[i].second.from, expected[i].from, 1e-9) << what << " #" << i;
        EXPECT_NEAR(cues[i].second.to, expected[i].to, 1e-9) << what << " #" << i;
        EXPECT_EQ(cues[i].second.text, expected[i].text) << what << " #" << i;
    }
}

// Worked stamps: "0:0:1,5" is 1 s plus 5 ms, 1.005. "01:02:03,004" is 3600+120+3+0.004, 3723.004.
// The repeated number 5 keeps its first place with the later cue's times and text, which is why 5
// still comes before 6.
TEST(Srt, FilesGiveTheirCues) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Expected> cues;
    } cases[] = {
        {"one cue", "1\n00:00:01,000 --> 00:00:04,000\nHello\n\n", {{"1", 1, 4, "Hello"}}},
        {"Windows line ends, the last cue followed by a blank line",
         "1\r\n00:00:01,000 --> 00:00:02,500\r\nOne\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo\r\nlines\r\n\r\n",
         {{"1", 1, 2.5, "One"}, {"2", 3, 4, "Two\nlines"}}},
        {"the last cue without a blank line after it",
         "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:03,000 --> 00:00:04,000\nLast",
         {{"1", 1, 2, "One"}, {"2", 3, 4, "Last"}}},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF" "7\n00:00:01,000 --> 00:00:02,000\nB\xC3\xB6se\n",
         {{"7", 1, 2, "B\xC3\xB6se"}}},
        {"short stamps and milliseconds as written", "1\n0:0:1,5 --> 01:02:03,004\nx\n\n",
         {{"1", 1.005, 3723.004, "x"}}},
        {"a third stamp in the text skips the cue",
         "1\n00:00:01,000 --> 00:00:02,000\nat 00:00:09,000\n\n2\n00:00:03,000 --> 00:00:04,000\nok\n\n",
         {{"2", 3, 4, "ok"}}},
        {"a repeated number keeps the later cue in the earlier place",
         "5\n00:00:01,000 --> 00:00:02,000\nfirst\n\n6\n00:00:03,000 --> 00:00:04,000\nsix\n\n"
         "5\n00:00:05,000 --> 00:00:06,000\nsecond\n\n",
         {{"5", 5, 6, "second"}, {"6", 3, 4, "six"}}},
        {"cues without a number, without text or with one stamp are skipped",
         "only text\nno digits\n\n2\n00:00:03,000 --> 00:00:04,000\n\n"
         "3\n00:00:05,000\nx\n\n4\n00:00:07,000 --> 00:00:08,000\nkept\n",
         {{"4", 7, 8, "kept"}}},
        {"the number is the leading digits; lines before it are not the cue",
         "junk\n12 extra\n00:00:01,000 --> 00:00:02,000\nx\n", {{"12", 1, 2, "x"}}},
        {"position marks after the time line stay out of the text; runs of blank lines",
         "\n\n1\n00:00:01,000 --> 00:00:02,000 X1:10 X2:20\n  text  \n\n\n\n \t\n2\n00:00:03,000 --> 00:00:04,000\ny",
         {{"1", 1, 2, "  text  "}, {"2", 3, 4, "y"}}},
        {"lone carriage returns end lines too", "1\r00:00:01,000 --> 00:00:02,000\rA\rB\r\r", {{"1", 1, 2, "A\nB"}}},
        {"nothing usable", "WEBVTT\n\nnot subtitles at all", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) expectCues(parseSrt(c.text), c.cues, c.what);
}

// The fraction counts milliseconds as written, so ",5" is 5 ms and ",50" is 50 ms. 99:59:59,999 is
// 356400+3540+59.999, 359999.999. A dot, an empty fraction, a three-digit hour, a four-digit
// fraction or a missing field each give nullopt.
TEST(Srt, TimeStamps) {
    struct Case {
        const char* stamp;
        std::optional<double> seconds;
    } cases[] = {
        {"00:00:01,000", 1.0},    {"01:02:03,004", 3723.004}, {"0:0:1,5", 1.005},   {"99:59:59,999", 359999.999},
        {"00:00:01,50", 1.05},    {"00:00:01.000", std::nullopt}, {"00:00:01,", std::nullopt},
        {"000:00:01,000", std::nullopt}, {"00:00:01,0000", std::nullopt}, {"1:2", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parseSrtTime(c.stamp);
        // Presence is asserted first, so *c.seconds is read only when both sides have a value.
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.stamp;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.stamp;
        }
    }
}

// Cue 3 starts before cue 2 but is listed after it. At 6.5, where both apply, the table expects
// "earlier start". Both ends are inclusive: 1.0, 4.0 and 9.0 find a cue, while 0.999, 4.5 and
// 9.001 do not.
TEST(Srt, CueForATimeIncludesBothEnds) {
    auto cues = parseSrt(
        "1\n00:00:01,000 --> 00:00:04,000\nHello\n\n"
        "2\n00:00:06,000 --> 00:00:09,000\nlater\n\n"
        "3\n00:00:05,000 --> 00:00:07,000\nearlier start\n");
    struct Case {
        double t;
        const char* text;  // null: no cue
    } cases[] = {{0.999, nullptr}, {1.0, "Hello"}, {2.5, "Hello"}, {4.0, "Hello"}, {4.5, nullptr},
                 {5.5, "earlier start"}, {6.5, "earlier start"}, {7.5, "later"}, {9.0, "later"}, {9.001, nullptr}};
    for (const auto& c : cases) {
        const SubtitleCue* cue = cueAt(cues, c.t);
        if (!c.text) {
            EXPECT_EQ(cue, nullptr) << c.t;
        } else {
            ASSERT_NE(cue, nullptr) << c.t;
            EXPECT_EQ(cue->text, c.text) << c.t;
        }
    }
    // Spaces, tabs and line ends are removed at both ends only. Those inside the text stay, and
    // text that is all whitespace becomes empty.
    EXPECT_EQ(trimSubtitle(" \r\n\t text \n two \r\n"), "text \n two");
    EXPECT_EQ(trimSubtitle(" \n "), "");
}

TEST(Srt, LargeFilesParseInOnePass) {
    // Many cues, and one cue of several megabytes without a blank line (which a
    // backtracking pattern would have to hold in one match).
    std::string many;
    // Each cue has its own number, so none replaces another and all 50000 remain.
    for (int i = 1; i <= 50000; ++i)
        many += std::to_string(i) + "\n00:00:01,000 --> 00:00:02,000\nline " + std::to_string(i) + "\n\n";
    auto cues = parseSrt(many);
    ASSERT_EQ(cues.size(), 50000u);
    EXPECT_EQ(cues.back().second.text, "line 50000");

    std::string huge = "1\n00:00:01,000 --> 00:00:02,000\n";
    for (int i = 0; i < 400000; ++i) huge += "0123456789\n";
    auto one = parseSrt(huge);
    ASSERT_EQ(one.size(), 1u);
    // 400000 lines of 11 bytes each, less the final newline that trimming removes, gives 4399999
    // characters in one cue.
    EXPECT_EQ(one[0].second.text.size(), 400000u * 11 - 1);
}

}  // namespace
