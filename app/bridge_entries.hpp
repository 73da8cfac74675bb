#pragma once
// The entries of the bridge's tables, one function per concern, each in a source
// of its own: settings and the page's own state (bridge_settings.cpp), the
// player and the screen (bridge_player.cpp), the proxy and its prefetch
// (bridge_proxy.cpp) and the ads (bridge_ads.cpp). The page's fetches add
// theirs from PageFetch (page_fetch.hpp). The handlers run on the main thread
// and hold the screen or the proxy by reference: the screen owns the table.
#include "app/bridge_table.hpp"

namespace velquor {
namespace app {

class ProxyControl;
class VQViewController;

// "gets", "sets", "has"; the device's and the bundle's facts; the page's state
// ("event", "ready"), notices, mail, links, and the keys without effect.
void addSettingsEntries(BridgeTable& table, VQViewController& screen);
// Playback, seeking, resizing, full screen, aspect, orientation, the route
// button and subtitles.
void addPlayerEntries(BridgeTable& table, VQViewController& screen);
// The proxy's ignored keys and its prefetch cache.
void addProxyEntries(BridgeTable& table, ProxyControl& proxy);
// The ad bridge's "zelvaro" keys.
void addAdEntries(BridgeTable& table, VQViewController& screen);

}  // namespace app
}  // namespace velquor
