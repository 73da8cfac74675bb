// The bridge's entries for the player and the screen: playback, seeking,
// resizing, full screen, aspect, orientation, the route button and subtitles.
#include "app/bridge_entries.hpp"
#include "app/script_text.hpp"
#include "app/vq_view_controller.hpp"
#include "platform/text_codec.hpp"

namespace velquor {
namespace app {

using Values = std::vector<std::string>;

namespace {

// An empty address resumes the current content; any other plays it.
void playAddress(VQViewController& screen, const std::string& address) {
    if (address.empty()) {
        screen.play();
    } else {
        screen.play(address);
    }
}

void addPlayerCommands(BridgeTable& table, VQViewController& screen) {
    // Commands and set keys sit in separate maps, so "stop", "pause" and "play" can be both
    // without a duplicate throw.
    table.addCommand("stop", 0, [&screen](const BridgeMessage&) { screen.stop(); });
    table.addCommand("pause", 0, [&screen](const BridgeMessage&) { screen.pause(); });
    // The argument field is not read.
    table.addCommand("resize", 8, [&screen](const BridgeMessage& m) {
        const auto& f = m.fields;
        // The table has already checked for eight fields, so indexes 3 to 7 exist: four values
        // read as integers, then one read as a flag.
        screen.resizeVideo(textInt(f[3]), textInt(f[4]), textInt(f[5]), textInt(f[6]), textBool(f[7]));
    });
    // Three fields guarantee the argument; an empty argument resumes instead of loading.
    table.addCommand("play", 3, [&screen](const BridgeMessage& m) { playAddress(screen, m.argument()); });
    table.addCommand("onfs", 3, [&screen](const BridgeMessage& m) { screen.onFullScreen(textBool(m.argument())); });
}

void addPlayerGetKeys(BridgeTable& table, VQViewController& screen) {
    using Answer = std::optional<std::string>;
    // Each get key here reads no values and answers text: "1" or "0" for flags.
    table.addGetKey("fullscreen", 0, [&screen](const Values&) -> Answer { return screen.mFullScreen() ? "1" : "0"; });
    table.addGetKey("currentPosition", 0, [&screen](const Values&) -> Answer {
        // Without a player the position is 0, written by fixedText like the duration below.
        return platform::fixedText(screen.moviePlayer() ? screen.moviePlayer()->position() : 0);
    });
    table.addGetKey("duration", 0, [&screen](const Values&) -> Answer {
        return platform::fixedText(screen.moviePlayer() ? screen.moviePlayer()->duration() : 0);
    });
    table.addGetKey("airplay", 0, [&screen](const Values&) -> Answer {
        // "1" only when a volume view exists and reports routes available.
        return screen.mVolumeView() && screen.mVolumeView()->routesAvailable() ? "1" : "0";
    });
    // A fixed list of the six aspect indexes, whatever the player holds.
    table.addGetKey("aspectList", 0, [](const Values&) -> Answer { return "[0,1,2,3,4,5]"; });
    table.addGetKey("aspect", 0, [&screen](const Values&) -> Answer { return screen.now_scalingMode(); });
}

// "timePosition" (seconds) and "relativePosition" (a share of the duration).
void seek(VQViewController& screen, const std::string& key, const std::string& value) {
    // Seeking without a player does nothing.
    auto* player = screen.moviePlayer();
    if (!player) return;
    double duration = player->duration();
    double position = textDouble(value);
    // A relative value is a share of the duration: 0.5 on 120 s becomes 60 s before clampSeek is
    // applied with that duration.
    if (key == "relativePosition") position *= duration;
    player->seek(VQViewController::clampSeek(position, duration));
    // After seeking any source that is not a file, the page gets a "player" "buffering" event with
    // "0".
    if (player->sourceKind() != platform::SourceKind::file) screen.sendEvent("player", "buffering", "0");
}

void addPlayerSetKeys(BridgeTable& table, VQViewController& screen) {
    // Set keys declared with one value may read v[0], because the table refuses a set with fewer
    // values.
    table.addSetKey("play", 1, [&screen](const std::string&, const Values& v) { playAddress(screen, v[0]); });
    table.addSetKey("pause", 0, [&screen](const std::string&, const Values&) { screen.pause(); });
    table.addSetKey("stop", 0, [&screen](const std::string&, const Values&) { screen.stop(); });
    // Only the exact text "1" turns full screen on here; "onfs" goes through textBool instead.
    table.addSetKey("fullScreen", 1, [&screen](const std::string&, const Values& v) { screen.onFullScreen(v[0] == "1"); });
    // One handler serves both seek keys and tells them apart by the key it is passed.
    auto seeker = [&screen](const std::string& key, const Values& v) { seek(screen, key, v[0]); };
    table.addSetKey("timePosition", 1, seeker);
    table.addSetKey("relativePosition", 1, seeker);
    table.addSetKey("orientation", 1, [&screen](const std::string&, const Values& v) { screen.forceOrientation(v[0]); });
    table.addSetKey("airplay", 1, [&screen](const std::string&, const Values& v) { screen.showRouteButton(textBool(v[0])); });
    table.addSetKey("aspect", 1, [&screen](const std::string&, const Values& v) { screen.changeAspect(v[0]); });
    table.addSetKey("subtitles", 1, [&screen](const std::string&, const Values& v) { screen.addSubtitles(v[0]); });
}

}  // namespace

// The three groups use different maps or distinct keys, so adding them in any order throws no
// duplicate error.
void addPlayerEntries(BridgeTable& table, VQViewController& screen) {
    addPlayerCommands(table, screen);
    addPlayerGetKeys(table, screen);
    addPlayerSetKeys(table, screen);
}

}  // namespace app
}  // namespace velquor
