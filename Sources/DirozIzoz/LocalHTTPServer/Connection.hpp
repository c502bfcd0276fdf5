#pragma once

// One accepted connection of the loopback server. Not part of the library's interface.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "DirozIzoz/LocalHTTPServer.hpp"
#include "LocalHTTPServer/RequestHandler.hpp"
#include "LocalHTTPServer/Wire.hpp"

namespace zavri::HTTPDetail {

// Reads until one request is complete, hands it to its handler, answers once and
// closes. A deadline set when it is made bounds the time to a complete request, and then
// the time to send the answer; whoever keeps the connections looks at it (pastDeadline)
// and calls onDeadline. Everything runs on the server's executor.
//
// An error answered before the whole request was read (too large, unframable, too slow)
// is followed by a lingering close: the output is ended, then what the client still
// sends is read and dropped until it stops, for at most kLingerTime and kLingerBytes.
// Closing at once, with its input unread, would reset the connection, and a client that
// writes its whole body before reading would fail on its write and never see the answer.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Clock = std::chrono::steady_clock;
    using tcp = asio::ip::tcp;

    // Long enough for a local client to finish writing a body of a few MiB, short enough
    // that a client that never stops cannot keep the connection.
    static constexpr std::chrono::seconds kLingerTime{2};
    // Over the request limit with room to spare: a body refused for its size still fits.
    static constexpr size_t kLingerBytes = size_t{8} << 20;

    // `scratch` is a read buffer shared by all connections: reads happen only on the
    // executor, one at a time, and each read's bytes are copied out before the next one.
    Connection(tcp::socket socket, std::shared_ptr<RequestHandler> handler, std::shared_ptr<std::vector<char>> scratch,
               std::chrono::milliseconds timeout);

    // Starts reading; called once.
    void start();

    bool waitingForRequest() const { return state_ == State::reading; }
    // Answered early, and dropping the rest of the client's input before it closes.
    bool lingering() const { return state_ == State::lingering; }
    bool isClosed() const { return state_ == State::closed; }
    bool pastDeadline(Clock::time_point now) const { return state_ != State::closed && now >= deadline_; }

    // The request did not complete in time (answered 408, or closed when nothing was
    // sent), or the answer did not get out in time, or the lingering time ran out (closed).
    void onDeadline();

    // Closes the socket at once, without an answer; later completions find it closed.
    void close();

private:
    enum class State { reading, sending, lingering, closed };

    void receive();
    void onReadable(const asio::error_code& waitError);
    std::optional<LocalHTTPServer::HTTPRequest> takeRequest();
    // Sends an error answered before the request was read to its end; lingers after it.
    void refuseEarly(const LocalHTTPServer::HTTPResponse& response);
    void send(const LocalHTTPServer::HTTPResponse& response);
    // The answer is out: closes, or lingers after an early error.
    void sent();
    void linger();
    void awaitLingering();
    void onLingerReadable(const asio::error_code& waitError);

    tcp::socket socket_;
    const std::shared_ptr<RequestHandler> handler_;
    const std::shared_ptr<std::vector<char>> scratch_;
    const std::chrono::milliseconds timeout_;
    Clock::time_point deadline_;
    State state_ = State::reading;
    std::string buffer_;
    size_t searched_ = 0;               // bytes of buffer_ already searched for the blank line
    bool headComplete_ = false;         // the blank line has been found
    std::optional<size_t> requestSize_; // size of the whole request; none: head unreadable
    HeadProblem headProblem_ = HeadProblem::malformed;
    bool lingerAfterSending_ = false;
    size_t lingered_ = 0; // bytes dropped while lingering
};

} // namespace zavri::HTTPDetail
