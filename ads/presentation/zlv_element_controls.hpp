#pragma once
// What the ad's playback asks of the elements in its slots beyond the element
// base: the video (37), the end card (36) and the in-app browser (38). An
// element class takes the interface of its slot; the playback finds it by a
// cast and leaves out what an element does not offer. Main thread.
#include <string>

namespace velquor {
namespace platform {
class View;
}
namespace ads {

class ZLVVideoControl {
public:
    virtual ~ZLVVideoControl() = default;
    virtual bool enabled() const = 0;
    // Pauses (false: resumable by resume; true: also locked until unlockPause,
    // as while the skip alert is up).
    virtual void pause(bool lock) = 0;
    virtual void unlockPause() = 0;
    virtual void resume() = 0;
    virtual void replay() = 0;
    virtual void setPlaybackPosition(double seconds) = 0;
};

class ZLVEndCardControl {
public:
    virtual ~ZLVEndCardControl() = default;
    virtual bool enabled() const = 0;
    virtual void willHideEndCard() = 0;
    // Only the HTML5 end card prepares itself before the video ends.
    virtual void prepareHtml5(platform::View* container) = 0;
};

class ZLVBrowserControl {
public:
    virtual ~ZLVBrowserControl() = default;
    virtual void setUrl(const std::string& url) = 0;
    virtual void browserBack() = 0;
    virtual void browserForward() = 0;
    virtual void browserReload() = 0;
    virtual void browserStop() = 0;
    virtual void browserWillClose() = 0;
};

}  // namespace ads
}  // namespace velquor
