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
        // The window starts two chunks before the live chunk and follows the
        // clock, whether or not the player fetches anything.
        {1000, {{0, 1000, "998..1000"}, {9.999, 1000, "998..1000"}, {10, 1001, "999..1001"},
                {12, 1001, "999..1001"}, {24, 1002, "1000..1002"}, {36, 1003, "1001..1003"},
                {600, 1060, "1058..1060"}}},
        // The origin's very first chunks: the window never reaches before chunk 1.
        {1, {{0, 1, "1..1"}, {10, 2, "1..2"}, {20, 3, "1..3"}, {30, 4, "2..4"}}},
        {2, {{0, 2, "1..2"}, {10, 3, "1..3"}}},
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
        {"live: the queue behind the edge", false, 0, 0, 1000, 2, 300, 1001},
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

// A live player that is late is still served a chunk the playlist left a
// moment ago (for the chunk's own duration and the playlist's: four chunk
// durations); later, and before the stream's first chunk or past the edge, the
// chunk is not offered. Downloads whose queue emptied go on at the window.
TEST(ChunkSchedule, LiveChunksStayOfferedAWhileAfterTheWindowLeftThem) {
    chunk_schedule schedule(false, 0, 0, at(0));
    schedule.learned(1000, at(0));
    struct row {
        double seconds;  // 10 s chunks: the edge is 1000 + seconds / 10
        std::uint64_t number;
        bool offered;
    };
    for (const row& r : {row{0, 997, false}, row{0, 998, true}, row{0, 1000, true}, row{0, 1001, false},
                         row{30, 998, true},     // left the window at 10 s
                         row{49.9, 998, true},
                         row{50, 998, false},    // four chunk durations after it left
                         row{50, 999, true}, row{50, 1005, true}, row{50, 1006, false}}) {
        SCOPED_TRACE(std::to_string(r.number) + " at " + std::to_string(r.seconds) + " s");
        EXPECT_EQ(schedule.offered(r.number, at(r.seconds)), r.offered);
    }
    EXPECT_EQ(schedule.resume_after(1001, at(10)), 1001u) << "the window still holds its next chunk";
    EXPECT_EQ(schedule.resume_after(1001, at(100)), 1007u) << "the window is at 1008..1010";
    chunk_schedule programme(true, 100, 102, at(0));
    EXPECT_FALSE(programme.offered(99, at(0)));
    EXPECT_TRUE(programme.offered(100, at(0)));
    EXPECT_TRUE(programme.offered(102, at(1000)));
    EXPECT_FALSE(programme.offered(103, at(0)));
}

// A chunk before the live chunk that the origin refuses is left out: the
// window starts after it. Chunks from the live chunk on are not left out.
TEST(ChunkSchedule, LiveWindowLeavesOutAChunkTheOriginRefused) {
    chunk_schedule schedule(false, 0, 0, at(0));
    EXPECT_FALSE(schedule.refused(5)) << "the position is not known yet";
    schedule.learned(1000, at(0));
    EXPECT_EQ(window_text(schedule.before_live()), "998..999");
    EXPECT_FALSE(schedule.refused(1000));
    EXPECT_TRUE(schedule.refused(998));
    EXPECT_EQ(window_text(schedule.live_window(at(0))), "999..1000");
    EXPECT_EQ(window_text(schedule.before_live()), "999..999");
    EXPECT_FALSE(schedule.offered(998, at(0)));
    EXPECT_EQ(window_text(schedule.live_window(at(10))), "999..1001");
    EXPECT_EQ(window_text(schedule.live_window(at(20))), "1000..1002");
    EXPECT_EQ(schedule.player_base(), 997u) << "the player's numbers stay: 999 is still 2";
    EXPECT_TRUE(schedule.refused(999));
    EXPECT_FALSE(schedule.before_live());
}

// The chunk length the playlists give: a playlist waits until a chunk told it,
// or until waiting for it is pointless (a chunk came without telling it, one
// was given up); every playlist after the first gives the length the first gave.
TEST(ChunkSchedule, PlaylistWaitsForTheChunkLengthAndKeepsTheFirstOneGiven) {
    struct row {
        const char* what;
        std::vector<const char*> events;
        bool settled;
        long listed_ms;
    };
    const std::vector<row> rows = {
        {"nothing yet", {}, false, 10000},
        {"a chunk told 2 s", {"told"}, true, 2000},
        {"a chunk came without telling", {"done"}, true, 10000},
        {"a chunk was given up", {"lost"}, true, 10000},
        {"answered, then a chunk told 2 s", {"lost", "answered", "told"}, true, 10000},
        {"told 2 s, answered, then another told 10 s", {"told", "answered", "told10"}, true, 2000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        chunk_schedule schedule(true, 1, 9, at(0));
        for (const std::string event : r.events) {
            if (event == "told") schedule.learned_duration(milliseconds(2000));
            if (event == "told10") schedule.learned_duration(milliseconds(10000));
            if (event == "done") schedule.chunk_done(at(1));
            if (event == "answered") schedule.playlist_answered();
            if (event == "lost") {
                for (std::uint64_t retries = 0; retries <= limits::retries_per_chunk; ++retries)
                    schedule.chunk_failed(retries, at(0), false);
            }
        }
        EXPECT_EQ(schedule.playlist_ready(), r.settled);
        EXPECT_EQ(schedule.listed_duration(), milliseconds(r.listed_ms));
    }
    // A live playlist waits for the live position too.
    chunk_schedule live(false, 0, 0, at(0));
    live.learned_duration(milliseconds(2000));
    EXPECT_FALSE(live.playlist_ready());
    live.learned(1000, at(0));
    EXPECT_TRUE(live.playlist_ready());
}

// The live clock runs at the pace of the stream's own chunks once the first one
// told it, from the anchor it already had.
TEST(ChunkSchedule, LiveClockRunsAtTheDurationTheStreamTold) {
    chunk_schedule schedule(false, 0, 0, at(0));
    schedule.learned(1000, at(0));
    EXPECT_EQ(schedule.chunk_duration(), limits::default_chunk_duration);
    schedule.learned_duration(milliseconds(2000));
    schedule.learned_duration(milliseconds(10000));  // only the first counts
    EXPECT_TRUE(schedule.knows_duration());
    struct row {
        double seconds;
        std::uint64_t edge;
        double moves_at;
    };
    for (const row& r : {row{0, 1000, 2}, row{1.999, 1000, 2}, row{2, 1001, 4}, row{7, 1003, 8}}) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(schedule.live_edge(at(r.seconds)), r.edge);
        EXPECT_EQ(schedule.edge_moves_at(at(r.seconds)), at(r.moves_at));
    }
}

TEST(ChunkSchedule, RetriesPerChunkThenTheNextThenTheSessionEnds) {
    // Each row, at its second: a chunk came ("done"), or a chunk whose first
    // download started at `first` failed after `retries` retries ("fail"), with
    // other chunks asked for beside it.
    struct event {
        const char* what;
        double seconds;
        double first;
        std::uint64_t retries;
        verdict expected;
    };
    const std::vector<event> events = {
        {"done", 1, 0, 0, verdict::retry},  // chunk 1 came
        {"fail", 2, 1.5, 0, verdict::retry},
        {"fail", 7, 1.5, 1, verdict::retry},
        {"done", 8, 0, 0, verdict::retry},  // a chunk downloaded beside it came
        {"fail", 12, 1.5, 2, verdict::retry},
        {"fail", 22, 1.5, 3, verdict::give_up},  // that chunk is given up, not the session
        {"fail", 23, 8, 0, verdict::retry},      // the next chunk starts its own count
        {"done", 24, 0, 0, verdict::retry},      // one came: the origin is alive
        {"fail", 40, 20, 3, verdict::give_up},   // a later chunk lost: one in a row again
        {"fail", 45, 20, 3, verdict::end_session},  // and the one after it: the origin is gone
        {"fail", 46, 20, 0, verdict::end_session},
    };
    chunk_schedule schedule(true, 1, 9, at(0));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        if (std::string(events[i].what) == "done") {
            schedule.chunk_done(at(events[i].seconds));
            continue;
        }
        EXPECT_EQ(schedule.chunk_failed(events[i].retries, at(events[i].first), true), events[i].expected);
    }
    EXPECT_TRUE(schedule.ended());
    EXPECT_FALSE(schedule.may_fetch(2, at(50)));
    EXPECT_FALSE(schedule.next_fetch(1, 0, at(50)));
}

// An origin that delivers none of the chunks asked for beside one that uses up
// its retries is gone: the session ends with that chunk, not after a second
// one's retries too. A chunk asked for alone says nothing of the others: it is
// given up like any other, and only the next one lost too ends the session.
TEST(ChunkSchedule, AChunkGivenUpEndsTheSessionWhenNoneOfTheChunksBesideItCame) {
    struct row {
        const char* what;
        bool vod;
        double last_delivery;  // < 0: nothing came since the session began
        double first_started;
        bool company;
        verdict first_chunk;   // the verdict at the first chunk's last retry
    };
    for (const row& r : {row{"programme, origin died after chunk 3", true, 30, 31, true, verdict::end_session},
                         row{"live, origin died while the chunk was asked for", false, 30, 30, true,
                             verdict::end_session},
                         row{"transport stream's first chunk, asked for alone", true, -1, 0.001, false,
                             verdict::give_up},
                         row{"live start asked for alone, origin never answered", false, -1, 0.001, false,
                             verdict::give_up}}) {
        SCOPED_TRACE(r.what);
        chunk_schedule schedule(r.vod, r.vod ? 1 : 0, r.vod ? 9 : 0, at(0));
        if (r.last_delivery >= 0) schedule.chunk_done(at(r.last_delivery));
        std::vector<verdict> seen;
        for (std::uint64_t retries = 0; retries <= limits::retries_per_chunk; ++retries)
            seen.push_back(schedule.chunk_failed(retries, at(r.first_started), r.company));
        const std::vector<verdict> expected = {verdict::retry, verdict::retry, verdict::retry, r.first_chunk};
        EXPECT_EQ(seen, expected);
        if (r.first_chunk == verdict::give_up) {
            EXPECT_FALSE(schedule.ended());
            // The next chunk, alone again, is lost too: two in a row.
            EXPECT_EQ(schedule.chunk_failed(limits::retries_per_chunk, at(20), false), verdict::end_session);
        }
        EXPECT_TRUE(schedule.ended());
        EXPECT_FALSE(schedule.edge_moves_at(at(100))) << "nothing wakes a session that ended";
    }
}

// A failed download is asked for again 5001 ms after it started; a running one
// 30001 ms after its last byte (its start while none came), so a download that
// is slow but steady is never restarted.
TEST(ChunkSchedule, RetryComesAfterTheBackOffOrAfterAStallSinceTheLastByte) {
    const auto start = at(0);
    EXPECT_EQ(chunk_schedule::retry_at(start, at(3), true), at(0) + milliseconds(5001));
    struct row {
        double last_byte;  // seconds; before the start: none came
        long due_ms;       // after the start
    };
    for (const row& r : {row{-1000, 30001}, row{25, 55001}, row{54, 84001}}) {
        SCOPED_TRACE(r.last_byte);
        EXPECT_EQ(chunk_schedule::retry_at(start, at(r.last_byte), false), start + milliseconds(r.due_ms));
    }
}

TEST(ChunkSchedule, PlayerSilence) {
    chunk_schedule schedule(false, 0, 0, at(0));
    struct row {
        double seconds;
        bool asked;
        bool silent;
    };
    const std::vector<row> rows = {
        {0, false, false},
        {29.9, false, false},
        {30, false, true},  // gone: no more downloads
        {31, true, false},  // back: they go on
        {60.9, false, false},
        {61, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.seconds) + " s");
        if (r.asked) schedule.player_asked(at(r.seconds));
        EXPECT_EQ(schedule.player_silent(at(r.seconds)), r.silent);
    }
}

}  // namespace
