// The HLS session's playlists as text: the master playlist, a programme's
// chunk playlist, and a live window as it starts and slides on the live clock
// (a manual clock: each row is one moment of the session's life).
#include "proxy/chunk_playlist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velquor::proxy::chunk_schedule;
using velquor::proxy::rate_clock;
using std::chrono::milliseconds;

const rate_clock::time_point t0 = rate_clock::time_point() + std::chrono::hours(1000);
rate_clock::time_point at(double seconds) {
    return t0 + std::chrono::duration_cast<rate_clock::duration>(std::chrono::duration<double>(seconds));
}

// A live entry of 2 s chunks.
std::string entry2(int num) { return "#EXTINF:2.00,\nvqchunk.ts?num=" + std::to_string(num) + "\n"; }

TEST(ChunkPlaylist, MasterAndProgrammeTexts) {
    EXPECT_EQ(velquor::proxy::master_playlist_text(1600),
              "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=1600000\nvqplaylist.m3u8\n\n");
    struct row {
        long ms;
        const char* text;
    };
    for (const row& r : {row{10000,
                             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
                             "#EXTINF:10.00,\nvqchunk.ts?num=0\n#EXTINF:10.00,\nvqchunk.ts?num=1\n"
                             "#EXT-X-ENDLIST\n\n"},
                         row{2000,
                             "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                             "#EXTINF:2.00,\nvqchunk.ts?num=0\n#EXTINF:2.00,\nvqchunk.ts?num=1\n"
                             "#EXT-X-ENDLIST\n\n"},
                         // No entry is longer than the target duration.
                         row{9984,
                             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
                             "#EXTINF:9.98,\nvqchunk.ts?num=0\n#EXTINF:9.98,\nvqchunk.ts?num=1\n"
                             "#EXT-X-ENDLIST\n\n"}}) {
        SCOPED_TRACE(r.ms);
        EXPECT_EQ(velquor::proxy::programme_playlist_text(2, milliseconds(r.ms)), r.text);
    }
    // A session's programme: its chunks whole, in the length its first playlist gave.
    chunk_schedule programme(true, 100, 102, at(0));
    programme.learned_duration(milliseconds(2000));
    programme.playlist_answered();
    EXPECT_EQ(velquor::proxy::chunk_playlist_text(programme, 3, at(5)),
              "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + entry2(0) + entry2(1) + entry2(2) + "#EXT-X-ENDLIST\n\n");
}

// The live playlist lists three chunks from its first answer: the live chunk the
// origin named and the two before it, numbered from 1; every 2 s the window
// moves on by one chunk, the player's numbers staying with their chunks.
TEST(ChunkPlaylist, LiveWindowStartsTwoBeforeTheLiveChunkAndSlidesWithTheClock) {
    chunk_schedule live(false, 0, 0, at(-0.1));
    EXPECT_EQ(velquor::proxy::chunk_playlist_text(live, 0, at(0)),
              "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1\n\n")
        << "before the origin named its live chunk";
    live.learned(1000, at(0));
    live.learned_duration(milliseconds(2000));
    live.playlist_answered();
    struct row {
        double seconds;
        int first;
    };
    for (const row& r : {row{0.05, 1}, row{1.999, 1}, row{2, 2}, row{3, 2}, row{4, 3}, row{61, 31}}) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(velquor::proxy::chunk_playlist_text(live, 0, at(r.seconds)),
                  "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(r.first) + "\n" +
                      entry2(r.first) + entry2(r.first + 1) + entry2(r.first + 2) + "\n");
    }
    EXPECT_EQ(live.player_base() + 1, 998u) << "player number 1 is two chunks before the live chunk";
}

}  // namespace
