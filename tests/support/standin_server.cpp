#include "support/standin_server.hpp"

#include "support/http_client.hpp"

#include <stdexcept>

namespace vqtest {
namespace {

std::vector<std::string> standInArgs(const std::optional<TlsFiles>& tls) {
    std::vector<std::string> args = {"python3", std::string(VQ_TEST_SUPPORT_DIR) + "/standin_server.py"};
    if (tls) {
        args.push_back("--cert");
        args.push_back(tls->certificateChain);
        args.push_back("--key");
        args.push_back(tls->privateKey);
    }
    return args;
}

}  // namespace

StandInServer::StandInServer(const std::optional<TlsFiles>& tls) : process_(standInArgs(tls), {}, true) {
    // This waits up to 15 seconds, scaled by the time budget; a server that prints nothing in time
    // ends the constructor with a throw.
    auto line = process_.readLine(std::chrono::milliseconds(15000));
    if (!line) throw std::runtime_error("stand-in server did not start");
    // parse throws when the line is not JSON.
    auto ports = nlohmann::json::parse(*line);
    http_ = ports["http"].get<int>();
    if (ports["https"].is_number()) https_ = ports["https"].get<int>();
}

std::string StandInServer::httpHost() const { return "127.0.0.1:" + std::to_string(http_); }

std::string StandInServer::httpUrl(const std::string& target) const { return "http://" + httpHost() + target; }

std::string StandInServer::httpsUrl(const std::string& target, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(https_) + target;
}

nlohmann::json StandInServer::requests() const {
    auto reply = httpGet(http_, "/__requests", patience(std::chrono::milliseconds(5000)));
    // Unless the status is 200 and closed is set, an empty array is returned instead of parsing
    // the body.
    if (reply.status != 200 || !reply.closed) return nlohmann::json::array();
    return nlohmann::json::parse(reply.body);
}

}  // namespace vqtest
