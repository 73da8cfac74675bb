// The bridge's entries for the ads: the page names its ad callback and asks for
// the fixed zone's ad.
#include "app/bridge_entries.hpp"
#include "app/vq_view_controller.hpp"

namespace velquor {
namespace app {

using Values = std::vector<std::string>;

void addAdEntries(BridgeTable& table, VQViewController& screen) {
    table.addCapability("zelvaro:*undefined");
    table.addSetKey("zelvaro", 0, [&screen](const std::string&, const Values& values) {
        if (values.size() != 2 || !screen.zelvaroViewController()) return;
        auto& ads = *screen.zelvaroViewController();
        if (values[0] == "callback") {
            ads.setCallback(values[1]);
        } else if (values[0] == "show") {
            ads.showAd(VQViewController::kAdZone);
        }
    });
}

}  // namespace app
}  // namespace velquor
