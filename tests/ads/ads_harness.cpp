/*
 * Builds the fixtures the ad tests share: an application whose bundle info is written to a
 * temporary directory, a collector of platform log lines, and helpers that let the core's worker
 * loop catch up. settleWorker posts a marker block and waits for it to run, and repeats while
 * timers were already due. settleBackground, untilSettled and stepWorker all build on
 * settleWorker, and stepWorker alternates moving the manual clock forward with settling. The log
 * collector's listener appends under the same mutex that lines, count and waitFor read under.
 */
#include "ads_harness.hpp"
#include "support/time_budget.hpp"

#include <future>
#include <stdexcept>

namespace adstest {

namespace pf = velquor::platform;

// The manual clock is always created, even when appClock replaces it in the configuration.
AdsApp::AdsApp(pf::DeviceFacts facts, nlohmann::json info, std::shared_ptr<pf::Clock> appClock) : clock(std::make_shared<pf::ManualClock>()) {
    // Default keys come first and update lets any key in info override them; for example, info
    // {"CFBundleName":"x"} renames the bundle and keeps the other two defaults.
    nlohmann::json merged = {{"CFBundleName", "vqplayer"}, {"CFBundleShortVersionString", "1.0"},
                             {"CFBundleIdentifier", "tv.velquor.player"}};
    merged.update(info);
    // The info file is written before the application is built from a configuration that names
    // this bundle directory.
    vqtest::writeFile(bundle.path() / "Info.json", merged.dump());
    pf::ApplicationConfig config;
    config.home = home.path();
    config.bundleDir = bundle.path();
    // A null appClock falls back to the manual clock.
    config.clock = appClock ? appClock : clock;
    config.device = std::move(facts);
    app = std::make_unique<pf::Application>(config);
}

// listener_ is declared after lock_ and lines_, so it is built after the mutex and vector its
// callback uses and destroyed before them.
LogLines::LogLines()
    : listener_([this](const std::string& text) {
          std::lock_guard<std::mutex> guard(lock_);
          lines_.push_back(text);
      }) {}

// Returns a copy taken under the lock, so callers can iterate over it while new lines arrive.
std::vector<std::string> LogLines::lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

// Matches substrings, not whole lines, and a line that holds text twice still counts once.
std::size_t LogLines::count(const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t n = 0;
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Each poll rescans from index from; passing an earlier lines().size() waits only for lines logged
// after that point.
bool LogLines::waitFor(const std::string& text, std::size_t from) const {
    return vqtest::waitFor([&] {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos) return true;
        return false;
    });
}

// Samples whether a timer was due before posting. If none was, one completed marker is enough;
// otherwise another round runs, because fired timers may arm new ones that are due at once. A
// timer that keeps re-arming itself at the same instant runs all 10000 rounds and then throws.
void settleWorker(velquor::ads::ZLVCore& core) {
    auto& loop = core.workThread().loop();
    for (int round = 0; round < 10000; ++round) {
        auto next = loop.nextFireTime();
        bool timersDue = next && *next <= loop.clock().now();
        // The promise is shared with the posted block, so it stays alive if this function throws
        // on timeout before the block runs.
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        loop.post([done] { done->set_value(); });
        if (ran.wait_for(vqtest::patience(std::chrono::seconds(10))) != std::future_status::ready)
            throw std::runtime_error("the worker did not run a posted block");
        if (!timersDue) return;
    }
    throw std::runtime_error("the worker's timers never settled");
}

// Loops because the worker's blocks can queue new background work. For example, the count reaches
// 0, settling runs a handler that queues one more task, the count becomes 1, and the loop waits
// again.
void settleBackground(velquor::ads::ZLVCore& core) {
    do {
        if (!vqtest::waitFor([&] { return core.backgroundWork() == 0; }))
            throw std::runtime_error("the background queue never emptied");
        settleWorker(core);
    } while (core.backgroundWork() != 0);
}

// On timeout it returns false without settling; it settles only when the condition held and the
// core reports prepared.
bool untilSettled(velquor::ads::ZLVCore& core, const std::function<bool()>& tickAndCheck,
                  std::chrono::milliseconds limit) {
    bool held = vqtest::waitFor(tickAndCheck, limit);
    if (held && core.prepared()) settleWorker(core);
    return held;
}

// Settles first so that pending work runs at the old time. With seconds 0.3 and step 0.125 the
// clock moves 0.125, 0.125 and then 0.05, settling after each step; the 1e-9 slack keeps
// floating-point leftovers from adding a near-zero step.
void stepWorker(velquor::ads::ZLVCore& core, pf::ManualClock& clock, double seconds, double step) {
    settleWorker(core);
    double left = seconds;
    while (left > 1e-9) {
        double d = std::min(step, left);
        clock.advance(pf::seconds(d));
        left -= d;
        settleWorker(core);
    }
}

}  // namespace adstest
