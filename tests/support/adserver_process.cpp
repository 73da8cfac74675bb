/*
 * Runs the Python ad server script as a child process and drives it over HTTP on the loopback port
 * that the script prints as a "PORT <n>" line. Every GET query goes through control(), which turns
 * any non-200 answer into std::runtime_error and parses the body as JSON. addRule() is the one
 * call that posts instead. The constructor must have found the port before anything else is used,
 * since every request is built from port_.
 */
#include "support/adserver_process.hpp"

#include "support/http_client.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <stdexcept>

#ifndef VQ_SOURCE_DIR
#error "VQ_SOURCE_DIR must name the source folder"
#endif

namespace vqtest {

AdServerProcess::AdServerProcess(int startTimeoutSeconds)
    : process_({"python3", std::string(VQ_SOURCE_DIR) + "/tests/adserver/adserver.py"}, {}, true) {
    const auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(startTimeoutSeconds));
    // Reads in 200 ms slices so the deadline is checked between lines. A line "PORT 43117" sets
    // port_ to 43117 and ends the loop, and any other line is dropped.
    while (port_ <= 0 && std::chrono::steady_clock::now() < deadline) {
        auto line = process_.readLine(std::chrono::milliseconds(200));
        if (line && line->compare(0, 5, "PORT ") == 0) port_ = std::stoi(line->substr(5));
    }
    if (port_ <= 0) throw std::runtime_error("ad server stand-in did not start");
}

std::string AdServerProcess::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

nlohmann::json AdServerProcess::control(const std::string& target) const {
    const HttpReply reply = httpGet(port_, target);
    // Only the first 200 characters of the target go into the message.
    if (reply.status != 200) throw std::runtime_error("ad server refused " + target.substr(0, 200));
    return nlohmann::json::parse(reply.body);
}

int AdServerProcess::addRule(const nlohmann::json& rule) const {
    // Posted, so that large bodies fit.
    const std::string body = rule.dump();
    const HttpReply reply = parseReply(httpExchange(
        port_, "POST /_rule HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body));
    if (reply.status != 200) throw std::runtime_error("ad server refused a rule");
    return nlohmann::json::parse(reply.body).at("id").get<int>();
}

nlohmann::json AdServerProcess::log(std::size_t since) const {
    return control("/_log?since=" + std::to_string(since));
}

nlohmann::json AdServerProcess::waitLog(std::size_t count, double timeoutSeconds, std::size_t since) const {
    nlohmann::json entries;
    // entries is reassigned on every poll, so it holds the last log read even when the count is
    // never reached. A timeout of 2.5 seconds becomes a 2500 ms limit.
    waitFor([&] { return (entries = log(since)).size() >= count; },
            std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000)), std::chrono::milliseconds(10));
    return entries;
}

void AdServerProcess::clearLog() const {
    control("/_log?clear=1");
}

void AdServerProcess::reset() const {
    control("/_reset");
}

}  // namespace vqtest
