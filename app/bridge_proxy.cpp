// The bridge's entries for the streaming proxy: its ignored query keys and its
// prefetch cache.
#include "app/bridge_entries.hpp"
#include "app/proxy_control.hpp"
#include "platform/log.hpp"
#include "platform/text_codec.hpp"

namespace velquor {
namespace app {

using platform::log;
using Values = std::vector<std::string>;

void addProxyEntries(BridgeTable& table, ProxyControl& proxy) {
    // "proxy" needs one value naming what to read. "ignoreQuerys" answers the proxy's setting,
    // "cache" answers the prepare state base64-encoded after logging it raw, and anything else
    // answers "".
    table.addGetKey("proxy", 1, [&proxy](const Values& values) -> std::optional<std::string> {
        if (values[0] == "ignoreQuerys") return proxy.ignoreQuerys();
        if (values[0] == "cache") {
            std::string state = proxy.prepareState();
            log("cache = %s", state.c_str());
            return platform::base64Encode(state);
        }
        return std::string();
    });
    // Each prepare key passes its single value to the proxy as it came; the table ignores these
    // sets when no value came.
    table.addSetKey("prepare", 1, [&proxy](const std::string&, const Values& values) { proxy.prepare(values[0]); });
    table.addSetKey("removePrepare", 1,
                    [&proxy](const std::string&, const Values& values) { proxy.removePrepare(values[0]); });
    table.addSetKey("stopPrepare", 1,
                    [&proxy](const std::string&, const Values& values) { proxy.stopPrepare(values[0]); });
    // The same name is a get key under "proxy" and a set key here, in different maps, so both can
    // exist.
    table.addSetKey("ignoreQuerys", 1,
                    [&proxy](const std::string&, const Values& values) { proxy.setIgnoreQuerys(values[0]); });
}

}  // namespace app
}  // namespace velquor
