#pragma once
// What the core asks of the ad being shown, and of the parts it updates and
// saves. Implemented by the presentation's ad and by the core's managers.
namespace velquor {
namespace ads {

// The ad on screen. update() comes on the worker under the SDK lock; the rest
// on the main thread.
class ZLVActiveAd {
public:
    virtual ~ZLVActiveAd() = default;
    virtual void update() = 0;
    virtual void layout() = 0;
    virtual void resumeAd() = 0;
    virtual void pauseAd(bool userInitiated) = 0;
    // The core is going away with this ad on screen: the play ends quietly and
    // lets go of what it holds (its zone, which holds the ad; its player).
    virtual void abandon() = 0;
};

// A part of the core: updated on every tick (under the SDK lock, while the app
// is active) and saved when dirty, on its timer and on every flush.
class ZLVCorePart {
public:
    virtual ~ZLVCorePart() = default;
    virtual void update() {}
    virtual void save() {}
};

}  // namespace ads
}  // namespace velquor
