#pragma once
// What the asynchronous client reads of a reply besides its bytes: where the
// header block ends, decimal numbers, and the chunk server's naming of a chunk.
// Plain functions, safe on any thread.
#include "proxy/reply.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace velquor {
namespace proxy {

// host[:port] of a chunk download: "[v6 address]" or "[v6 address]:port", or
// a name or v4 address split on ":" (runs of ":" count as one). port is left
// as it is when the text names none.
void split_host_port(const std::string& text, std::string& host, std::string& port);

// Decimal digits only, no sign, no blanks, fits 64 bits.
bool parse_u64(const std::string& text, std::uint64_t& value);

// The reply's "Content-Length"; 0 when it has none or it is no number (logged
// as a failed conversion).
std::uint64_t content_length_of(const response_t& reply);

// The file name of a "Content-Disposition" value, without surrounding blanks
// and without the double quotes of a quoted name; empty when it names none.
std::string disposition_file_name(const std::string& value);

// Completion rule for the header block: the buffered bytes that follow the
// status line end with an empty line. A reply without headers has that empty
// line right at the start.
struct header_block_end {
    using iterator = boost::asio::buffers_iterator<boost::asio::streambuf::const_buffers_type>;
    std::pair<iterator, bool> operator()(iterator begin, iterator end) const;
};

// The chunk server's reply must name the chunk in its "Content-Disposition"
// file name (or the number asked for must be known) and carry a length.
struct chunk_naming {
    bool corrupt = false;
    std::uint64_t number = 0;  // the number the reply named (or the one asked for)
};
// name: the client's log tag; a chunk download's is the number asked for.
// Logs the fallback to that number and failed conversions; the caller reports
// a corrupt reply. Nothing to check (not corrupt, number 0) when name is no number.
chunk_naming check_chunk_naming(const std::string& name, const response_t& reply, std::uint64_t content_length);

}  // namespace proxy
}  // namespace velquor

namespace boost {
namespace asio {
template <>
struct is_match_condition<velquor::proxy::header_block_end> : public std::true_type {};
}  // namespace asio
}  // namespace boost
