#pragma once
// ZLVFullScreenHost: what the core asks of the controller through which the ad
// SDK takes the whole screen from the app: its view holds the core's three
// containers; the presentation's ads take and give back the screen through
// it. The presentation makes it (ZLVPresentation::makeHost). Main thread only.
#include "platform/view_controller.hpp"

#include <functional>

namespace velquor {
namespace ads {

class ZLVFullScreenHost : public platform::ViewController {
public:
    // Covers the app's topmost visible controller; false when it cannot.
    virtual bool takeControlWithRotationLocked(bool locked) = 0;
    // Gives the screen back; the handler runs when it is back.
    virtual void releaseControlWithCompletionHandler(std::function<void()> handler) = 0;
    // A request to take away what this controller covers.
    virtual void dismissViewController(bool animated, std::function<void()> completion = nullptr) = 0;
    virtual bool inControl() const = 0;
};

}  // namespace ads
}  // namespace velquor
