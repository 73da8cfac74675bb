// The HLS session's playlists: the master playlist, and the chunk playlist,
// whose requests wait on the strand until the session can answer them (see
// hls_stream.hpp).
#include "proxy/hls_stream.hpp"

#include "proxy/chunk_playlist.hpp"
#include "proxy/log.hpp"
#include "proxy/reply.hpp"

#include <boost/asio/post.hpp>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;

namespace {
constexpr const char* TAG = "HLS";
}  // namespace

std::shared_ptr<response_t> hls_stream::make_master_playlist() const {
    auto response = response_for_type(request.kind);
    response->set_content(master_playlist_text(request.bandwidths.empty() ? 0 : request.bandwidths.back()));
    return response;
}

void hls_stream::request_playlist(reply_fn done) {
    auto self = self_as<hls_stream>();
    asio::post(strand, [self, done = std::move(done)] {
        self->player_came(rate_clock::now());
        self->waiting_playlists.push_back(done);
        self->answer_playlists();
    });
}

bool hls_stream::before_live_replied() {
    // Once a playlist went out, its window only moves with the clock.
    if (schedule.playlist_answered_once() || schedule.ended()) return true;
    const auto before = schedule.before_live();
    if (!before) return true;
    for (auto& item : queue) {
        if (item->number == 0 || item->number > before->last || item->given_up) continue;
        // A download fails on its own thread: one that failed since the pass
        // looked is weighed here, before the playlist lists it.
        if (item->chunk->failed()) {
            refused(*item, rate_clock::now());
            continue;
        }
        if (item->chunk->learned_number() == 0) return false;
    }
    return true;
}

void hls_stream::answer_playlists() {
    // A player reads the chunk length from the first playlist it gets and keeps
    // to it: no playlist goes out before the session knows it (or knows it
    // will not learn it soon).
    if (waiting_playlists.empty() || (running && (!schedule.playlist_ready() || !before_live_replied()))) return;
    std::vector<reply_fn> due;
    due.swap(waiting_playlists);
    for (auto& done : due) {
        std::shared_ptr<response_t> reply;
        try {
            reply = make_chunk_playlist(rate_clock::now());
        } catch (const std::exception& e) {
            log_exception(TAG, "request_playlist", e);
            reply = response_t::stock_reply(500);
        }
        done(reply);
    }
}

std::shared_ptr<response_t> hls_stream::make_chunk_playlist(rate_clock::time_point now) {
    // A session whose origin is gone has nothing more to offer: the player ends.
    if (schedule.ended()) return response_t::stock_reply(404);
    auto response = response_for_type(request.kind);
    // Every playlist gives the chunk length the first one gave.
    schedule.playlist_answered();
    response->set_content(chunk_playlist_text(schedule, request.vod ? request.end + 1 - request.chunk : 0, now));
    return response;
}

}  // namespace proxy
}  // namespace velquor
