#pragma once
// The middleware stand-in (tests/support/standin_server.py) as a child process,
// and the fixture base of suites that share one. Used on the test's thread.
#include "support/process.hpp"
#include "support/test_ca.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vqtest {

class StandInServer {
public:
    // With a certificate it serves HTTPS on a second port as well.
    explicit StandInServer(const std::optional<TlsFiles>& tls = std::nullopt);
    int httpPort() const { return http_; }
    int httpsPort() const { return https_; }
    // "127.0.0.1:PORT"
    std::string httpHost() const;
    std::string httpUrl(const std::string& target) const;
    std::string httpsUrl(const std::string& target, const std::string& host = "127.0.0.1") const;
    // The requests the server saw, oldest first.
    nlohmann::json requests() const;

private:
    ChildProcess process_;
    int http_ = 0;
    int https_ = 0;
};

// A fixture base: one stand-in for all tests of the suite, started before the
// first and ended after the last. A suite that wants HTTPS as well defines
// `static void SetUpTestSuite() { startServer(TestCa::shared().server()); }`.
class StandInTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { startServer(); }
    static void TearDownTestSuite() { server.reset(); }

protected:
    static void startServer(const std::optional<TlsFiles>& tls = std::nullopt) {
        server = std::make_unique<StandInServer>(tls);
    }
    static inline std::unique_ptr<StandInServer> server;
};

}  // namespace vqtest
