// A download's body as readers see it: only published bytes, and a slice that
// stays whole and unchanged while the body grows into a new block behind it.
#include "proxy/client_body.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using velquor::proxy::body_slice;
using velquor::proxy::client_body;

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
