// Closing a player's connection after its answer: the answer reaches a player
// that sent bytes ahead whole, and a player that keeps sending cannot hold the
// connection past the closing's time or bytes.
#include "proxy/closing_connection.hpp"
#include "support/http_client.hpp"
#include "support/time_budget.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velquor::proxy;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The proxy's side of one loopback connection, its handlers on a pool thread.
class ClosingTest : public ::testing::Test {
protected:
    void SetUp() override {
        acceptor.open(tcp::v4());
        acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        port = acceptor.local_endpoint().port();
    }
    void TearDown() override {
        work.reset();
        io.stop();
        if (runner.joinable()) runner.join();
    }
    // Accepts the connection a player opened, then runs the handlers.
    void accept() {
        acceptor.accept(*socket);
        run();
    }
    void run() {
        runner = std::thread([this] { io.run(); });
    }
    // Whether the proxy's side is still open, asked on its own strand.
    bool open() {
        std::promise<bool> answer;
        asio::post(socket->get_executor(), [&] { answer.set_value(socket->is_open()); });
        return answer.get_future().get();
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    tcp::acceptor acceptor{io};
    socket_ptr socket = std::make_shared<tcp::socket>(asio::make_strand(io));
    unsigned short port = 0;
    std::thread runner;
};

// A player of its own: sends without blocking, so that a proxy that stops
// reading without closing cannot hold the test.
class Sender {
public:
    explicit Sender(unsigned short port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // in progress
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 5000);
    }
    ~Sender() { ::close(fd); }
    // Sends piece after piece, a pause after each, until the proxy refuses
    // them (true) or the limit passes (false).
    bool sendUntilRefused(std::size_t piece, std::chrono::milliseconds pause, std::chrono::milliseconds limit) {
        const std::string bytes(piece, 'x');
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
            std::this_thread::sleep_for(pause);
        }
        return false;
    }

private:
    int fd = -1;
};

}  // namespace

// The player sent bytes the proxy never read, then reads a large answer slowly:
// it gets the answer whole, then the connection's orderly end (closing with
// those bytes unread would reset the connection and drop the answer's rest),
// also when the closing's time passes while the answer is on its way.
TEST_F(ClosingTest, APlayerThatSentBytesAheadGetsTheWholeAnswerThenTheEnd) {
    vqtest::LoopbackConnection player(port, 64 * 1024);
    accept();
    ASSERT_TRUE(player.send(std::string(8 * 1024, 'r')));
    std::string answer(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    asio::async_write(*socket, asio::buffer(answer), [this](const boost::system::error_code&, std::size_t) {
        closing_connection::start(socket, {100ms, 1024 * 1024}, "TEST", "close");
    });
    const std::size_t step = 128 * 1024;
    for (std::size_t want = step; player.readAtLeast(want, vqtest::patience(10s)); want += step)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(player.readToEnd(vqtest::patience(10s)));
    EXPECT_FALSE(player.reset());
    EXPECT_EQ(player.received().size(), answer.size());
    EXPECT_TRUE(player.received() == answer);
}

// A player that ends its side after the answer has the proxy's side closed at
// once, not at the end of the closing's time.
TEST_F(ClosingTest, ThePlayersEndClosesTheConnection) {
    auto player = std::make_unique<vqtest::LoopbackConnection>(port);
    accept();
    ASSERT_TRUE(player->send("GET /next HTTP/1.1\r\n\r\n"));
    asio::async_write(*socket, asio::buffer("answer", 6), [this](const boost::system::error_code&, std::size_t) {
        closing_connection::start(socket, {std::chrono::hours(1), 1024 * 1024}, "TEST", "close");
    });
    ASSERT_TRUE(player->readToEnd(vqtest::patience(10s)));
    EXPECT_EQ(player->received(), "answer");
    EXPECT_TRUE(open());  // the player's side is still open
    player.reset();
    EXPECT_TRUE(vqtest::waitFor([&] { return !open(); }, 10s));
}

// A player that goes on sending is cut off by either limit: slowly, at the
// closing's time; fast, past its bytes.
TEST_F(ClosingTest, APlayerThatKeepsSendingIsCutOffAtEitherLimit) {
    struct Case {
        const char* name;
        closing_connection::limits limit;
        std::size_t piece;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"slowly", {300ms, 1024 * 1024}, 100, 10ms},
        {"fast", {std::chrono::hours(1), 64 * 1024}, 64 * 1024, 0ms},
    };
    run();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        socket = std::make_shared<tcp::socket>(asio::make_strand(io));
        Sender player(port);
        std::promise<void> accepted;
        acceptor.async_accept(*socket, [&](const boost::system::error_code& ec) {
            EXPECT_FALSE(ec);
            if (!ec) closing_connection::start(socket, c.limit, "TEST", "close");
            accepted.set_value();
        });
        accepted.get_future().wait();
        EXPECT_TRUE(player.sendUntilRefused(c.piece, c.pause, vqtest::patience(10s)));
    }
}
