// The session's schedule on a manual clock: every time is a fixed point plus an
// offset, so each table row is one moment of the session's life.
#include "proxy/chunk_schedule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using velquor::proxy::chunk_schedule;
using velquor::proxy::rate_clock;
namespace limits = velquor::proxy::schedule_limits;
using verdict = chunk_schedule::verdict;
using std::chrono::milliseconds;

const rate_clock::time_point t0 = rate_clock::time_point() + std::chrono::hours(1000);
rate_clock::time_point at(double seconds) {
    return t0 + std::chrono::duration_cast<rate_clock::duration>(std::chrono::duration<double>(seconds));
}

std::string window_text(const std::optional<chunk_schedule::window>& w) {
    return w ? std::to_string(w->first) + ".." + std::to_string(w->last) : "none";
}

TEST(ChunkSchedule, LiveEdgeAndWindowMoveWithTheClockWithoutAnyFetch) {
    struct row {
        double seconds;
        std::uint64_t edge;
        const char* window;
    };
    struct table {
        std::uint64_t live;  // the origin's live chunk when the session learned it
        std::vector<row> rows;
    };
    const std::vector<table> tables = {
        // The player fetches nothing: the window still follows the clock.
        {1000, {{0, 1000, "1000..1000"}, {9.999, 1000, "1000..1000"}, {10, 1001, "1000..1001"},
                {12, 1001, "1000..1001"}, {24, 1002, "1000..1002"}, {36, 1003, "1001..1003"},
                {600, 1060, "1058..1060"}}},
        // The origin's very first chunk: the window never reaches before it.
        {1, {{0, 1, "1..1"}, {10, 2, "1..2"}, {20, 3, "1..3"}, {30, 4, "2..4"}}},
    };
    for (const auto& t : tables) {
        chunk_schedule schedule(false, 0, 0, at(-1));
        EXPECT_FALSE(schedule.live_edge(at(-1))) << "unknown before the origin named it";
        EXPECT_EQ(window_text(schedule.live_window(at(-1))), "none");
        schedule.learned(t.live, at(0));
        schedule.learned(t.live + 50, at(1));  // a later reply does not move the anchor
        for (const auto& r : t.rows) {
            SCOPED_TRACE(std::to_string(t.live) + " at " + std::to_string(r.seconds) + " s");
            EXPECT_EQ(schedule.live_edge(at(r.seconds)), r.edge);
            EXPECT_EQ(window_text(schedule.live_window(at(r.seconds))), r.window);
            EXPECT_TRUE(schedule.may_fetch(r.edge, at(r.seconds)));
            EXPECT_FALSE(schedule.may_fetch(r.edge + 1, at(r.seconds))) << "a chunk from the future";
            // The next pass is due when the edge moves on.
            auto moves = schedule.edge_moves_at(at(r.seconds));
            ASSERT_TRUE(moves);
            EXPECT_GT(*moves, at(r.seconds));
            EXPECT_EQ(schedule.live_edge(*moves), r.edge + 1);
        }
    }
}

TEST(ChunkSchedule, NextFetchKeepsThreeAheadAndStopsAtTheEdgeOrTheEnd) {
    struct row {
        const char* what;
        bool vod;
        std::uint64_t first, last;
        std::uint64_t newest;
        std::size_t queued;
        double seconds;
        std::optional<std::uint64_t> next;
    };
    const std::vector<row> rows = {
        {"live start not known yet", false, 0, 0, 0, 1, 0, std::nullopt},
        {"live: the edge is the newest", false, 0, 0, 1000, 1, 5, std::nullopt},
        {"live: the edge moved on", false, 0, 0, 1000, 1, 10, 1001},
        {"live: a player far behind, the edge far ahead", false, 0, 0, 1000, 2, 300, 1001},
        {"live: three queued", false, 0, 0, 1000, limits::look_ahead, 300, std::nullopt},
        {"live from a number of its own", false, 500, 0, 500, 1, 10, 501},
        {"programme", true, 100, 102, 100, 1, 0, 101},
        {"programme at its last chunk", true, 100, 102, 102, 1, 0, std::nullopt},
        {"programme after a seek", true, 100, 110, 107, 0, 0, 108},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        chunk_schedule schedule(r.vod, r.first, r.last, at(0));
        if (!r.vod && r.first == 0) schedule.learned(1000, at(0));
        EXPECT_EQ(schedule.next_fetch(r.newest, r.queued, at(r.seconds)), r.next);
    }
}

TEST(ChunkSchedule, RetriesPerChunkThenTheNextThenTheSessionEnds) {
    // Each row: the retries the failed chunk had, and what the schedule says.
    struct event {
        const char* what;  // "fail" or "done"
        std::uint64_t retries;
        verdict expected;
    };
    const std::vector<event> events = {
        {"fail", 0, verdict::retry},    {"fail", 1, verdict::retry},  {"fail", 2, verdict::retry},
        {"fail", 3, verdict::give_up},  // the first chunk is given up
        {"fail", 0, verdict::retry},    // the next chunk starts its own count
        {"done", 0, verdict::retry},    // it came: the origin is alive
        {"fail", 3, verdict::give_up},  // a later chunk lost: one in a row again
        {"fail", 3, verdict::end_session},  // and the one after it: the origin is gone
        {"fail", 0, verdict::end_session},
    };
    chunk_schedule schedule(true, 1, 9, at(0));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        if (std::string(events[i].what) == "done") {
            schedule.chunk_done();
            continue;
        }
        EXPECT_EQ(schedule.chunk_failed(events[i].retries), events[i].expected);
    }
    EXPECT_TRUE(schedule.ended());
    EXPECT_FALSE(schedule.may_fetch(2, at(0)));
    EXPECT_FALSE(schedule.next_fetch(1, 0, at(0)));
    EXPECT_FALSE(schedule.joinable(at(0)));
    // A failed download waits for its back-off before it is asked again.
    EXPECT_EQ(chunk_schedule::retry_at(at(3)), at(3) + limits::retry_backoff);
}

TEST(ChunkSchedule, DeadOriginEndsALiveSessionBeforeItsPositionIsKnown) {
    chunk_schedule schedule(false, 0, 0, at(0));
    std::vector<verdict> seen;
    // The live start fails, is given up, is asked for again as a new chunk, and fails again.
    for (int chunk = 0; chunk < 2; ++chunk)
        for (std::uint64_t retries = 0; retries <= limits::retries_per_chunk; ++retries)
            seen.push_back(schedule.chunk_failed(retries));
    const std::vector<verdict> expected = {verdict::retry, verdict::retry, verdict::retry, verdict::give_up,
                                           verdict::retry, verdict::retry, verdict::retry, verdict::end_session};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(schedule.edge_moves_at(at(100))) << "nothing wakes a session that ended";
}

TEST(ChunkSchedule, PlayerSilenceAndJoiningAYoungSession) {
    chunk_schedule schedule(false, 0, 0, at(0));
    struct row {
        double seconds;
        bool asked;
        bool silent;
        bool joinable;
    };
    const std::vector<row> rows = {
        {0, false, false, true},
        {4.9, false, false, true},
        {5, false, false, false},  // too old to join
        {29.9, false, false, false},
        {30, false, true, false},  // gone: no more downloads
        {31, true, false, false},  // back: they go on
        {60.9, false, false, false},
        {61, false, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.seconds) + " s");
        if (r.asked) schedule.player_asked(at(r.seconds));
        EXPECT_EQ(schedule.player_silent(at(r.seconds)), r.silent);
        EXPECT_EQ(schedule.joinable(at(r.seconds)), r.joinable);
    }
}

}  // namespace
