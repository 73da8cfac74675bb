#pragma once
// The clip player on GStreamer's player library: it plays a local file for real
// with exact (accurate) seeks into the sinks of its options, headless fake sinks
// that keep to the clock by default, so that playback advances in real time
// without a display or an audio device.
//
// open() makes a library player for the file and pauses it; the player is
// ready once the library reports it paused or playing (prerolled) with a
// picture in its video sink, and failed at the library's first error, when the
// file's data ends before its first picture, or when it has not prerolled
// within the options' preroll limit (5 s by default; the library player is kept; the status stays failed until the
// next open()). The rate is 1 while the library reports playing.
// At the end of the stream the library stops and reads the duration as its
// position; the player reads where the last picture ended instead (a file that
// breaks off ends early). A seek then a play plays again. The video sink's
// rendered count starts over when the pipeline restarts at such a replay: the
// player adds up the counts. Just after a seek the library may still read the
// old position for a while: the player answers the seek's target until the
// library has done the seek and reads a newer position.
//
// The library emits its signals on a thread of this player (the pump); each
// report is copied and posted to the main run loop, and reports of a library
// player that was replaced are dropped there by their generation, so the
// observers are called on the main thread and always about the current file.
// While frames are observed, a frame tap on the video sink copies each picture
// on the streaming thread and the newest one is handed to the main loop the
// same way (one hand-over at a time, by generation); a picture shown while
// paused is copied on the pump's thread when the first observer comes.
#include "platform/clip_player.hpp"
#include "platform/gst_shared.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace velquor {
namespace platform {

class GstClipPlayer : public ClipPlayerBase {
public:
    // mainLoop: the loop of the thread that uses the player (the main thread).
    explicit GstClipPlayer(std::shared_ptr<RunLoop> mainLoop, GstPlayerOptions options = {});
    ~GstClipPlayer() override;

    void open(const std::string& path) override;
    double currentTime() const override;
    double rate() const override { return playing_ ? 1.0 : 0.0; }
    void play() override;
    void pause() override;
    void seek(double seconds) override;
    std::uint64_t framesRendered() const override;

    // The volume and mute that the pipeline has (-1 and false without one).
    double pipelineVolume() const;
    bool pipelineMuted() const;

    // Whether GStreamer starts and has its player library; `why` gets the reason
    // when it does not.
    static bool available(std::string* why = nullptr);

    using Link = GstLink<GstClipPlayer>;
    struct FrameTally;  // the video sink as the pump's thread and the main thread see it

private:
    friend struct GstClipRelay;
    struct Session;
    void close();
    void applyAudio() override;
    void watchFrames(bool watched) override;

    void onLibraryState(int state, bool picture);
    void onSeekDone();
    void onEndOfStream(double pictureEnd);
    void onError(const std::string& message);
    void onFrame();

    GstPlayerOptions options_;
    std::shared_ptr<Link> link_;
    std::unique_ptr<GstPump> pump_;
    std::unique_ptr<Session> session_;
    std::shared_ptr<Timer> prerollLimit_;
    bool playing_ = false;
    mutable double lastTime_ = 0;
    // At the end of the stream: the time is where the last picture ends.
    bool ended_ = false;
    double endTime_ = 0;
    // A seek whose target is answered until the library reads a newer position.
    mutable bool seekPending_ = false;
    bool seekDone_ = false;
    double seekTarget_ = 0;
    double staleTime_ = 0;
};

}  // namespace platform
}  // namespace velquor
