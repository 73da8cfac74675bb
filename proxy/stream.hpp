#pragma once
// A streaming session that the server keeps as its current stream.
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace velquor {
namespace proxy {

using socket_ptr = std::shared_ptr<boost::asio::ip::tcp::socket>;

class stream {
public:
    enum : int { type_hls = 0, type_ts = 1, type_proxy = 3 };
    virtual ~stream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual int type() const = 0;
};

// Shuts a socket down in both directions and closes it; failures are logged with
// TAG and FUNCTION, the socket is closed all the same.
void close_socket(const socket_ptr& socket, const char* tag, const char* function);

}  // namespace proxy
}  // namespace velquor
