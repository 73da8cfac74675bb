/*
 * Builds the scaffolding for playback tests. RecordingElement writes each control call into a
 * shared list as "<name>:<call>". HeardCalls turns the app delegate's callbacks into strings.
 * PlayFixture makes an ad from JSON, fills its slots with recording elements, and adds a zone and
 * a window root controller. start() starts the play in the zone and drains the main loop, and
 * callsOf() then reads back one element's calls.
 */
#include "play_fixture.hpp"

namespace pf = velquor::platform;
using namespace velquor::ads;

namespace adstest {

// Adds a child tagged 900 that fills the container, so a test can find what was shown; returns
// showResult_ whether or not a container was given.
bool RecordingElement::show(pf::View* container) {
    note("show");
    if (container) {
        auto v = std::make_shared<pf::View>(container->bounds());
        v->tag = 900;
        container->addChild(v);
    }
    return showResult_;
}

std::shared_ptr<ZelvaroAdDelegate> HeardCalls::delegate() {
    auto d = std::make_shared<ZelvaroAdDelegate>();
    d->onZelvaroAdStartedInZone = [this](const std::string& zone) { calls.push_back("started " + zone); };
    d->onZelvaroAdAttemptFinished = [this](bool shown, const std::string& zone) {
        calls.push_back(std::string("finished ") + (shown ? "shown " : "notShown ") + zone);
    };
    return d;
}

PlayFixture::PlayFixture(bool popups, nlohmann::json extra, pf::DeviceFacts facts) : AdCoreFixture(std::move(facts)) {
    nlohmann::json d = {{"uuid", "ad-p"},
                        {"video", {{"enabled", true}, {"url", "http://a.test/p.mp4"}}},
                        {"companion_ad", {{"enabled", true}}}};
    // update() replaces whole top-level keys, so an `extra` "video" object replaces the default
    // video entirely.
    d.update(extra);
    ad = ZLVAd::make(*core, d);
    // The name index is key − 36: 36 card, 37 video, 38 browser, 39 pre, 40 post; without pop-ups,
    // keys 39 and 40 are left empty.
    for (std::int64_t key : {36, 37, 38, 39, 40}) {
        if (!popups && key >= 39) continue;
        static const char* names[] = {"card", "video", "browser", "pre", "post"};
        ad->setChild(std::make_shared<RecordingElement>(names[key - 36], calls), key);
    }
    zone = std::make_shared<ZLVZone>(*core, "zp");
    appRoot = std::make_shared<pf::ViewController>();
    a.app->window().setRootController(appRoot);
}

void PlayFixture::runMain() {
    // At most 100 rounds, ending early when a round runs nothing, so a loop that keeps posting
    // cannot hang the test.
    for (int i = 0; i < 100 && a.app->mainLoop().runPending() > 0; ++i) {
    }
}

std::shared_ptr<RecordingElement> PlayFixture::slot(std::int64_t key) const {
    return std::dynamic_pointer_cast<RecordingElement>(ad->getChild(key));
}

ZLVAdStartOptions PlayFixture::options() {
    ZLVAdStartOptions o;
    o.delegate = heard.delegate();
    return o;
}

bool PlayFixture::start(ZLVAdStartOptions o) {
    bool started = ad->startInZone(zone, o);
    runMain();
    return started;
}

std::vector<std::string> PlayFixture::callsOf(const std::string& name) const {
    std::vector<std::string> out;
    // rfind at 0 tests for a prefix: with name "card", the line "card:show" gives "show".
    for (const auto& c : *calls)
        if (c.rfind(name + ":", 0) == 0) out.push_back(c.substr(name.size() + 1));
    return out;
}

}  // namespace adstest
