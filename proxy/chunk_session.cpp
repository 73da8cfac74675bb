#include "proxy/chunk_session.hpp"

#include "proxy/bandwidth.hpp"
#include "proxy/status.hpp"

#include <boost/thread/locks.hpp>

#include <utility>

namespace velquor {
namespace proxy {

chunk_session::chunk_session(boost::asio::io_context& io, const request_header_t& request_, io_source downloads_)
    : request(request_), io_service(io), downloads(std::move(downloads_)), timer(io) {
    bandwidth = choose_bandwidth(request.bandwidths, Status::instance().get_average(), static_cast<int>(request.first));
    Status::instance().set_current_bandwidth(bandwidth);
    Status::instance().set_bandwidths(request.bandwidths);
}

chunk_session::~chunk_session() = default;

std::uint64_t chunk_session::current_bandwidth() {
    boost::shared_lock<boost::shared_mutex> guard(mutex);
    return bandwidth;
}

void chunk_session::arm(const boost::asio::steady_timer::duration& after) {
    timer.expires_after(after);
    auto self = shared_from_this();
    timer.async_wait([self](const boost::system::error_code& ec) { self->handle_timer(ec); });
}

}  // namespace proxy
}  // namespace velquor
