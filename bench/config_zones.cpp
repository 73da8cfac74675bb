// The ad configuration's backup against answers of many zones, measured beside
// its floor in one run.
//
//   config_zones [--zones 25000,50000,100000] [--rounds 5]
//
// For each size: a saved backup and an answer of that many zones (about 40
// bytes each, the answer giving every zone a new play interval), as the backup
// writer meets them. The floor is what any handling of such an answer must do:
// read the answer's text once and write it once (parse and dump). The merge is
// the writer's whole step: read the saved text, merge the answer into it, write
// the result. Each figure is the least of its rounds, the two taken in turns;
// the ratio merge/floor stays flat as the zones grow when the merge is linear
// (one that compares every zone with every other grows with the count).
// Prints one line per size.
#include "ads/core/zlv_config_backup.hpp"

#include "numbers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
namespace cb = velquor::ads::config_backup;

json answerOf(int zones, int interval) {
    json list = json::array();
    for (int i = 0; i < zones; ++i)
        list.push_back({{"uuid", "x" + std::to_string(i)}, {"enabled", true}, {"play_interval", interval}});
    return {{"app", {{"enabled", true}, {"log_level", "none"}, {"zones", std::move(list)}}}};
}

template <class F>
double seconds(F&& f) {
    const auto begun = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{25000, 50000, 100000};
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--zones")) sizes = vqbench::numbers(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    std::printf("%8s %9s %9s %9s %7s\n", "zones", "MB", "floor s", "merge s", "ratio");
    const auto now = std::chrono::system_clock::now();
    for (int zones : sizes) {
        const std::string savedText = cb::merge(json(), answerOf(zones, 5), now).dump();
        const std::string answerText = answerOf(zones, 6).dump();
        const json answer = json::parse(answerText);
        double floor = 1e9, merge = 1e9;
        std::size_t written = 0;
        for (int r = 0; r < rounds; ++r) {
            floor = std::min(floor, seconds([&] { written = json::parse(answerText).dump().size(); }));
            json handed = answer;  // the writer is handed its own copy
            merge = std::min(merge, seconds([&] {
                written = cb::merge(json::parse(savedText), std::move(handed), now).dump().size();
            }));
        }
        std::printf("%8d %9.1f %9.3f %9.3f %7.1f\n", zones, written / 1e6, floor, merge, merge / floor);
    }
    return 0;
}
