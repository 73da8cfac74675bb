#pragma once
// Media files for the clip player's and the ad video's tests, made by ffmpeg
// into a folder:
//   a.mp4  6 s 640x360 25 fps H.264 + AAC, moov in front (150 pictures)
//   a-slow.mp4  the same with the moov at the end
//   b.mp4  a.mp4's first 19,999 bytes (its index and two whole pictures)
//   head.mp4  a.mp4's first 12,000 bytes (its index and part of the first picture)
//   c.mp4  a 1 s clip padded by a trailing "free" box to exactly 20,000 bytes
//   d.mp4  a-slow.mp4 cut in half (no moov left)
//   e.mp4  a.mp4 cut in half
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vqtest {

void makeClipMedia(const std::filesystem::path& dir);

// A 2 s 320x180 25 fps H.264 clip without sound (50 pictures) whose colours say
// where and when a picture was taken: for its first second the left half is
// kClipLeft and the right half kClipRight, then the whole picture is kClipLater.
struct ClipColour {
    int r, g, b;
};
constexpr ClipColour kClipLeft{192, 32, 64};
constexpr ClipColour kClipRight{32, 96, 192};
constexpr ClipColour kClipLater{48, 176, 80};
void makeColourClip(const std::filesystem::path& file);

// A suite playing the clip media on `Player` (a clip player with a static
// `available(std::string* why)`): the media are made once for the suite in a
// temporary folder, and each test is skipped where the player's library cannot
// run. A derived SetUp() calls this one first and returns when it skipped or
// failed. Used on the test's own thread.
template <class Player>
class ClipMediaTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        media = new TempDir("vqclips");
        makeClipMedia(media->path());
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

protected:
    void SetUp() override {
        std::string why;
        if (!Player::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
        ASSERT_EQ(std::filesystem::file_size(media->path() / "c.mp4"), 20000u) << "ffmpeg made no media";
    }
    // SetUp() of this base skipped the test or failed it.
    bool setUpStopped() const { return IsSkipped() || HasFatalFailure(); }

    static inline TempDir* media = nullptr;
};

}  // namespace vqtest
