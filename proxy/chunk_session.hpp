#pragma once
// What the HLS and the transport-stream sessions share: the play request, the
// start bandwidth chosen from it, the supervision timer and where downloads run.
// A session's state is guarded by its mutex; the timer's handler runs on the
// session's I/O context and the downloads on the contexts downloads names.
#include "proxy/request_parser.hpp"
#include "proxy/stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <memory>

namespace velquor {
namespace proxy {

class chunk_session : public stream, public std::enable_shared_from_this<chunk_session> {
public:
    ~chunk_session() override;
    chunk_session(const chunk_session&) = delete;
    chunk_session& operator=(const chunk_session&) = delete;

    std::uint64_t current_bandwidth();

protected:
    // Chooses the start bandwidth from the request's bands and the measured
    // rate, and shows both in the status.
    chunk_session(boost::asio::io_context& io, const request_header_t& request, io_source downloads);

    // The supervision pass (handle_timer) runs after `after`.
    void arm(const boost::asio::steady_timer::duration& after);
    virtual void handle_timer(const boost::system::error_code& ec) = 0;

    boost::asio::io_context& download_io() { return downloads ? downloads() : io_service; }
    template <class T>
    std::shared_ptr<T> self_as() {
        return std::static_pointer_cast<T>(shared_from_this());
    }

    const request_header_t request;
    boost::asio::io_context& io_service;
    const io_source downloads;
    boost::asio::steady_timer timer;
    std::uint64_t bandwidth = 0;
    mutable boost::shared_mutex mutex;
};

}  // namespace proxy
}  // namespace velquor
