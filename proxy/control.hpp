#pragma once
// C++ side of the control functions: what tests and the daemon may look at.
#include "proxy/config.hpp"
#include "proxy/server.hpp"

#include <memory>
#include <string>

namespace velquor {
namespace proxy {

// The process-wide settings (written only by startProxy).
const config_t& proxy_config();
// The current server, empty before startProxy succeeded and after stopProxy.
std::shared_ptr<server> proxy_server();
// The proxy's version, as the start banner shows it.
const char* proxy_version();

// The port the control functions serve.
constexpr const char* DEFAULT_PORT = "8081";

// startProxy on another port (the daemon's --port; a second daemon beside one
// on the default port). False when no server runs on it (it cannot listen).
bool start_proxy_on(const std::string& port);

// Hands out a copy of text as a NUL-terminated new[] array.
char* copy_text(const std::string& text);

}  // namespace proxy
}  // namespace velquor
