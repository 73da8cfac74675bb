#pragma once
// How the app steers the streaming proxy. CProxyControl calls the proxy's C
// control functions; tests put a recording stand-in in its place.
#include <string>

namespace velquor {
namespace app {

class ProxyControl {
public:
    virtual ~ProxyControl() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void prepare(const std::string& link) = 0;
    virtual void stopPrepare(const std::string& name) = 0;
    virtual void removePrepare(const std::string& name) = 0;
    virtual void setIgnoreQuerys(const std::string& json) = 0;
    // The ignored query keys as a JSON array text.
    virtual std::string ignoreQuerys() = 0;
    // The prefetch-state JSON text.
    virtual std::string prepareState() = 0;
};

class CProxyControl : public ProxyControl {
public:
    void start() override;
    void stop() override;
    void prepare(const std::string& link) override;
    void stopPrepare(const std::string& name) override;
    void removePrepare(const std::string& name) override;
    void setIgnoreQuerys(const std::string& json) override;
    std::string ignoreQuerys() override;
    std::string prepareState() override;
};

}  // namespace app
}  // namespace velquor
