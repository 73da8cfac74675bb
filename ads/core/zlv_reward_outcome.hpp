#pragma once
// Where the outcome of a server-confirmed reward goes (the app's delegate
// notifications). Called on the worker thread.
#include <string>

namespace velquor {
namespace ads {

class ZLVRewardOutcome {
public:
    virtual ~ZLVRewardOutcome() = default;
    virtual void onRWDXRewarded(const std::string& zone) = 0;
    virtual void onRWDXNotRewarded(const std::string& zone) = 0;
};

}  // namespace ads
}  // namespace velquor
