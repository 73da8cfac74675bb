/*
 * Forwards each ProxyControl call to the streaming proxy's C functions, passing strings as C
 * strings. For the two getters, it takes over the returned text.
 */
#include "app/proxy_control.hpp"

#include "proxy/vqproxy.h"

namespace velquor {
namespace app {

namespace {

// Takes over a text that a getter handed out (allocated with new[]).
std::string adopt(char* text) {
    // A null text gives an empty string.
    if (!text) return std::string();
    std::string copy(text);
    delete[] text;
    return copy;
}

}  // namespace

void CProxyControl::start() {
    startProxy();
}

void CProxyControl::stop() {
    stopProxy();
}

void CProxyControl::prepare(const std::string& link) {
    prepareProxy(link.c_str());
}

// The :: prefix calls the global C function of the same name, not this member.
void CProxyControl::stopPrepare(const std::string& name) {
    ::stopPrepare(name.c_str());
}

void CProxyControl::removePrepare(const std::string& name) {
    ::removePrepare(name.c_str());
}

void CProxyControl::setIgnoreQuerys(const std::string& json) {
    ::setIgnoreQuerys(json.c_str());
}

std::string CProxyControl::ignoreQuerys() {
    // text starts null, so adopt returns "" if the getter leaves it unset.
    char* text = nullptr;
    getIgnoreQuerys(&text);
    return adopt(text);
}

std::string CProxyControl::prepareState() {
    char* text = nullptr;
    getPrepareState(&text);
    return adopt(text);
}

}  // namespace app
}  // namespace velquor
