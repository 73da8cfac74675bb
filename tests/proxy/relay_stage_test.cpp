// The relay's stage is a ring: bytes read in past its end wrap to its start and
// come out again in the order they went in, in at most two pieces.
#include "proxy/relay_stage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using velquor::proxy::relay_stage;

namespace {

// Puts text into the stage's free room (as a read would).
void put(relay_stage& stage, const std::string& text) {
    iovec room[2];
    const int n = stage.free_room(room);
    std::size_t done = 0;
    for (int i = 0; i < n && done < text.size(); ++i) {
        const std::size_t part = std::min(room[i].iov_len, text.size() - done);
        std::memcpy(room[i].iov_base, text.data() + done, part);
        done += part;
    }
    ASSERT_EQ(done, text.size()) << "no room for " << text;
    stage.read(text.size());
}

// The staged bytes, at most max, as a write would take them; the piece count in pieces.
std::string take(relay_stage& stage, std::size_t max, int& pieces) {
    iovec staged[2];
    pieces = stage.staged(staged, max);
    std::string out;
    for (int i = 0; i < pieces; ++i) out.append(static_cast<const char*>(staged[i].iov_base), staged[i].iov_len);
    stage.written(out.size());
    return out;
}

}  // namespace

TEST(RelayStageTest, BytesWrapAroundTheEndAndLeaveInOrder) {
    relay_stage stage;
    stage.open(10);
    int pieces = 0;
    put(stage, "abcdefgh");
    EXPECT_EQ(take(stage, 6, pieces), "abcdef");  // the write size limit
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(stage.room(), 8u);
    put(stage, "ijklm");  // two bytes at the end, three at the start
    EXPECT_EQ(stage.size(), 7u);
    EXPECT_EQ(take(stage, 100, pieces), "ghijklm");
    EXPECT_EQ(pieces, 2);
    // Emptied, the stage starts over at its start: the next read is one piece.
    iovec room[2];
    EXPECT_EQ(stage.free_room(room), 1);
    EXPECT_EQ(room[0].iov_len, 10u);
}
