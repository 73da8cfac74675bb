#pragma once
// The element classes of an ad's tree, as built from their dictionaries of the
// ad configuration: fields, children and assets in their slots. Showing,
// layout and updates come with each element's own screen work; the in-app
// browser and its bar buttons live in zlv_web_view.hpp, the reward pop-ups
// and their buttons in zlv_rwdx_popup.hpp. Main thread,
// like the base class; built on whichever thread builds the ad.
#include "ads/presentation/zlv_button_element.hpp"
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_mraid_companion_ad.hpp"
#include "ads/presentation/zlv_rwdx_popup.hpp"
#include "ads/presentation/zlv_video.hpp"
#include "ads/presentation/zlv_view_element.hpp"
#include "ads/presentation/zlv_web_view.hpp"

#include <string>

namespace velquor {
namespace ads {

}  // namespace ads
}  // namespace velquor
