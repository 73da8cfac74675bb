// The bridge's entries for settings and the page's own state: stored settings,
// the capability test, the device's and the bundle's facts, the page's event
// function and readiness, notices, the problem report, links, and the keys that
// have no effect.
#include "app/bridge_entries.hpp"
#include "app/script_text.hpp"
#include "app/vq_view_controller.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

namespace velquor {
namespace app {

using platform::log;
using Values = std::vector<std::string>;

namespace {

void addSettingCommands(BridgeTable& table, VQViewController& screen) {
    // "gets" needs three fields, the argument being the setting's name. The answer reaches the
    // page by running a script that assigns ios_result the value quoted by jsString.
    table.addCommand("gets", 3, [&screen](const BridgeMessage& m) {
        screen.evaluate("ios_result=" + jsString(screen.getSetting(m.argument())) + ";");
    });
    // "sets" needs four fields: the argument names the setting and field 3 is its value.
    table.addCommand("sets", 4, [&screen](const BridgeMessage& m) { screen.setSetting(m.argument(), m.fields[3]); });
    // This set key stores its one value under the setting name "reportEmail".
    table.addSetKey("settings:reportEmail", 1,
                    [&screen](const std::string&, const Values& v) { screen.setSetting("reportEmail", v[0]); });
}

// "has": the argument and the values joined with ":*" (the argument alone
// followed by ":*" without values), answered 1 for a capability of the table.
void addCapabilityTest(BridgeTable& table, VQViewController& screen) {
    // Registered as one text, so "has" matches it only when the argument is "network" and the only
    // value is "callback".
    table.addCapability("network:*callback");
    // The handler holds the table by reference, and the table must outlive it. Example: argument
    // "zelvaro" with value "undefined" builds "zelvaro:*undefined", the capability added for the
    // ads, and answers 1. Argument "network" alone builds "network:*", which matches nothing, and
    // answers 0.
    table.addCommand("has", 3, [&table, &screen](const BridgeMessage& m) {
        std::string text = m.argument();
        auto values = m.values();
        if (values.empty()) {
            text += kBridgeSeparator;
        } else {
            for (const auto& v : values) text += kBridgeSeparator + v;
        }
        int answer = table.hasCapability(text) ? 1 : 0;
        log("%s , %d", platform::clipForLog(text).c_str(), answer);
        // The answer goes back as the quoted string "1" or "0" assigned to ios_result.
        std::string script = "ios_result=\"" + std::to_string(answer) + "\";";
        log("js = %s", script.c_str());
        screen.evaluate(script);
    });
}

void addFacts(BridgeTable& table, VQViewController& screen) {
    // Get handlers below capture the application by reference, so it must live as long as the
    // table.
    platform::Application& app = screen.application();
    // "filesList" and "rootList" always answer an empty text.
    auto none = [](const Values&) -> std::optional<std::string> { return std::string(); };
    table.addGetKey("filesList", 0, none);
    table.addGetKey("rootList", 0, none);
    table.addGetKey("device", 0, [&app](const Values&) -> std::optional<std::string> {
        // A pad answers "ipad", a phone "iphone", and any other idiom "".
        switch (app.device().idiom()) {
            case platform::InterfaceIdiom::pad:
                return std::string("ipad");
            case platform::InterfaceIdiom::phone:
                return std::string("iphone");
            default:
                return std::string();
        }
    });
    table.addGetKey("device_name", 0, [&app](const Values&) -> std::optional<std::string> { return app.device().name(); });
    table.addGetKey("device_id", 0,
                    [&app](const Values&) -> std::optional<std::string> { return app.device().vendorIdentifier(); });
    table.addGetKey("version", 0, [&app](const Values&) -> std::optional<std::string> {
        // The bundle's short version string, or "" when the bundle has none.
        return app.bundle().string("CFBundleShortVersionString").value_or("");
    });
    table.addGetKey("network", 1, [&screen](const Values& v) -> std::optional<std::string> {
        // "type" and "callback" answer the screen's value or "" when it has none; any other value
        // answers "".
        if (v[0] == "type") return screen.networkType().value_or("");
        if (v[0] == "callback") return screen.networkCallback().value_or("");
        return std::string();
    });
}

void addPageState(BridgeTable& table, VQViewController& screen) {
    // These set keys are accepted and do nothing; "network" is also a get key, but that sits in
    // another map.
    auto nothing = [](const std::string&, const Values&) {};
    table.addSetKey("clearCache", 0, nothing);
    table.addSetKey("screenLock", 0, nothing);
    table.addSetKey("network", 0, nothing);
    table.addSetKey("update", 0, [&screen](const std::string&, const Values&) { screen.update(); });
    table.addSetKey("sendStatus", 0, [&screen](const std::string&, const Values&) { screen.sendStatus(); });
    // The alert text is only logged, clipped to the log limit.
    table.addSetKey("alert", 1, [](const std::string&, const Values& v) { log("JS alert:%s", platform::clipForLog(v[0]).c_str()); });
    table.addSetKey("openUrl", 1, [&screen](const std::string&, const Values& v) {
        // The value must parse as an address and be http or https; any other is logged and
        // refused. The parsed address is opened as it prints, which can differ from the raw value.
        auto url = platform::Url::parse(v[0]);
        if (!url || !url->isHttp()) {
            log("[openUrl] refused %s: only http and https addresses are opened", platform::clipForLog(v[0]).c_str());
            return;
        }
        log("encoded:%s", platform::clipForLog(url->toString()).c_str());
        screen.application().openExternally(url->toString());
    });
    // The page names its event function here; "ready" tells the screen the page is ready.
    table.addSetKey("event", 1, [&screen](const std::string&, const Values& v) { screen.setEventSender(v[0]); });
    table.addSetKey("ready", 0, [&screen](const std::string&, const Values&) { screen.pageIsReady(); });
}

}  // namespace

// Each concern adds to the same table; a word or key repeated across them would throw.
void addSettingsEntries(BridgeTable& table, VQViewController& screen) {
    addSettingCommands(table, screen);
    addCapabilityTest(table, screen);
    addFacts(table, screen);
    addPageState(table, screen);
}

}  // namespace app
}  // namespace velquor
