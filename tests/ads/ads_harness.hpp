#pragma once
// Helpers of the ad tests: an application on a manual clock in a temporary home
// with its bundle, the SDK's log lines, and stepping the worker's clock.
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad_presentation.hpp"
#include "platform/application.hpp"
#include "platform/log_listener.hpp"

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace adstest {

// A core with the presentation (its host and its zones' ads), as the facade makes it.
inline std::unique_ptr<velquor::ads::ZLVCore> makeCore(velquor::platform::Application& app,
                                                       velquor::ads::ZLVCoreSettings settings = {}) {
    return std::make_unique<velquor::ads::ZLVCore>(app, velquor::ads::withPresentation(std::move(settings)));
}

struct AdsApp {
    // appClock: the application's clock instead of `clock` (which then stays unused).
    explicit AdsApp(velquor::platform::DeviceFacts facts = {}, nlohmann::json info = nlohmann::json::object(),
                    std::shared_ptr<velquor::platform::Clock> appClock = nullptr);
    vqtest::TempDir home{"vqads-home"};
    vqtest::TempDir bundle{"vqads-bundle"};
    std::shared_ptr<velquor::platform::ManualClock> clock;
    std::unique_ptr<velquor::platform::Application> app;
};

// Lines of the platform log while it lives.
class LogLines {
public:
    LogLines();
    std::vector<std::string> lines() const;
    std::size_t count(const std::string& text) const;  // lines that contain text
    // Waits for a line holding `text` among the lines from index `from` on.
    bool waitFor(const std::string& text, std::size_t from = 0) const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    velquor::platform::LogListener listener_;
};

// Waits until the worker ran every timer that is due and the work handed to it.
void settleWorker(velquor::ads::ZLVCore& core);
// Waits until the background queue is empty and the worker ran what its tasks
// handed back (a backup read that arms a timer once it is done, say).
void settleBackground(velquor::ads::ZLVCore& core);
// Moves the clock forward by `seconds` in steps, settling the worker after each.
void stepWorker(velquor::ads::ZLVCore& core, velquor::platform::ManualClock& clock, double seconds,
                double step = 0.125);
// Waits in real time until `tickAndCheck` (which ticks what its test needs, then
// checks) holds; then, once the core is prepared, lets the worker finish the
// block it is in: a condition may turn true halfway through one (a flag the
// configuration answer's handler clears before it parses the answer).
bool untilSettled(velquor::ads::ZLVCore& core, const std::function<bool()>& tickAndCheck,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// An active ad that counts what the core asks of it.
struct CountingAd : velquor::ads::ZLVActiveAd {
    std::atomic<int> updates{0}, layouts{0}, resumes{0}, pauses{0}, abandons{0};
    void update() override { ++updates; }
    void layout() override { ++layouts; }
    void resumeAd() override { ++resumes; }
    void pauseAd(bool) override { ++pauses; }
    void abandon() override { ++abandons; }
};

}  // namespace adstest
