// A download's body as readers see it: only published bytes, and a slice that
// stays whole and unchanged while the body grows into a new block behind it.
#include "proxy/client_body.hpp"
#include "proxy/proxy_context.hpp"
#include "proxy/relay_stage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using velquor::proxy::body_slice;
using velquor::proxy::client_body;
using velquor::proxy::proxy_context;
using velquor::proxy::relay_stage;

TEST(ClientBodyTest, ReadersSeeOnlyPublishedBytesAndSlicesOutliveGrowth) {
    client_body body;
    body_slice slice;
    EXPECT_FALSE(body.view(0, 10, slice));  // no block yet

    // A read straight into the block counts only once committed.
    body.reserve(8);
    auto room = body.room(100);
    ASSERT_EQ(room.size(), 8u);
    std::memcpy(room.data(), "abcd", 4);
    EXPECT_EQ(body.size(), 0u);
    body.commit(4);
    ASSERT_TRUE(body.view(1, 100, slice));
    EXPECT_EQ(std::string(slice.data, slice.size), "bcd");

    // Appending past the block moves the body to a larger one; the slice taken
    // before still reads the old bytes.
    body.append(boost::asio::buffer(std::string(100000, 'x')));
    EXPECT_EQ(body.size(), 100004u);
    EXPECT_GE(body.capacity(), 100004u);
    EXPECT_EQ(std::string(slice.data, slice.size), "bcd");
    body_slice tail;
    ASSERT_TRUE(body.view(100000, 100, tail));
    EXPECT_EQ(std::string(tail.data, tail.size), "xxxx");
    EXPECT_EQ(body.copy().size(), 100004u);
    EXPECT_FALSE(body.view(100004, 1, tail));  // nothing past the end

    body.reset();  // a redirect starts over
    EXPECT_EQ(body.size(), 0u);
    EXPECT_FALSE(body.view(0, 1, tail));
}

// The memory a server's downloads and relayed requests hand back stays with that
// server's context: another server's, and memory taken outside any server, are
// apart; a store lives on while a block taken from it does.
TEST(ClientBodyTest, ReleasedMemoryGoesBackToTheContextThatServesTheDownload) {
    boost::asio::io_context served, other, bare;
    auto first = std::make_shared<proxy_context>();
    auto second = std::make_shared<proxy_context>();
    first->serve_lookups_of(served);
    second->serve_lookups_of(other);
    ASSERT_EQ(velquor::proxy::blocks_for(served).get(), &first->body_blocks());
    EXPECT_EQ(velquor::proxy::blocks_for(bare), nullptr);

    const std::size_t chunk = 2u << 20;
    {
        client_body body(velquor::proxy::blocks_for(served));
        body.reserve(chunk);
        client_body elsewhere(velquor::proxy::blocks_for(bare));
        elsewhere.reserve(chunk);
        relay_stage stage;
        stage.open(relay_stage::common_size, velquor::proxy::stages_for(served));
        relay_stage odd;
        odd.open(relay_stage::common_size + 1, velquor::proxy::stages_for(served));
    }
    EXPECT_EQ(first->body_blocks().kept_bytes(), chunk);
    EXPECT_EQ(first->relay_stages().kept(), 1u) << "only stages of the pool's size go back";
    EXPECT_EQ(second->body_blocks().kept_bytes(), 0u);

    // The next chunk of about the same size takes the kept block.
    client_body next(velquor::proxy::blocks_for(served));
    next.reserve(chunk - 1000);
    EXPECT_EQ(first->body_blocks().kept_bytes(), 0u);
    EXPECT_EQ(next.capacity(), chunk);
    // The context may go first: the block keeps its store.
    first.reset();
    next.append(boost::asio::buffer(std::string(10, 'x')));
    EXPECT_EQ(next.size(), 10u);
}
