/*
 * Answers the window-orientation query itself while the real app delegate stays in place for all
 * lifecycle calls.
 */
#include "ads/core/zlv_app_delegate_override.hpp"

#include "ads/core/zlv_context.hpp"

namespace velquor {
namespace ads {

std::optional<unsigned> ZLVAppDelegateOverride::windowOrientations(platform::Application&, platform::Window&) {
    context_.log(zlv_level::info,
                 "ZLV APP DELEGATE INTERCEPTED application:supportedInterfaceOrientationsForWindow:");
    return kAllOrientations;
}

}  // namespace ads
}  // namespace velquor
