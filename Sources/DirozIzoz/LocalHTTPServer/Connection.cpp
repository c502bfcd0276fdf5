// One connection of the loopback server: the read loop, framing, and the response writer.

#include "LocalHTTPServer/Connection.hpp"

#include <array>

namespace zavri::HTTPDetail {

namespace {

using HTTPResponse = LocalHTTPServer::HTTPResponse;

HTTPResponse fixedJSON(int status, std::string reason, std::string body) {
    return HTTPResponse{status, std::move(reason), "application/json; charset=utf-8", std::move(body), nullptr};
}

HTTPResponse malformed() { return fixedJSON(400, "Bad Request", "{\"error\":\"Malformed HTTP request\"}"); }

HTTPResponse tooLarge() { return fixedJSON(413, "Payload Too Large", "{\"error\":\"Payload too large\"}"); }

} // namespace

Connection::Connection(tcp::socket socket, std::shared_ptr<RequestHandler> handler,
                       std::shared_ptr<std::vector<char>> scratch, std::chrono::milliseconds timeout)
    : socket_(std::move(socket)),
      handler_(std::move(handler)),
      scratch_(std::move(scratch)),
      timeout_(timeout),
      deadline_(Clock::now() + timeout) {}

void Connection::start() { receive(); }

void Connection::onDeadline() {
    if (state_ != State::reading) return close(); // the answer did not get out in time
    if (buffer_.empty()) return close();          // nothing sent: nothing to answer
    refuseEarly(fixedJSON(408, "Request Timeout", "{\"error\":\"Request timed out\"}"));
}

void Connection::close() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
}

void Connection::receive() {
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const asio::error_code& ec) { self->onReadable(ec); });
}

void Connection::onReadable(const asio::error_code& waitError) {
    if (state_ != State::reading) return;
    if (waitError) return close();

    asio::error_code ec;
    size_t n = socket_.read_some(asio::buffer(scratch_->data(), scratch_->size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return receive();
    bool ended = ec == asio::error::eof;
    if (ec && !ended) return close(); // a receive error closes without an answer
    buffer_.append(scratch_->data(), n);

    if (buffer_.size() > LocalHTTPServer::kMaxRequestBytes) return refuseEarly(tooLarge());
    if (auto request = takeRequest()) {
        buffer_.clear();
        buffer_.shrink_to_fit();
        return send(handler_->answer(*request));
    }
    // A head that announces more than a request may hold is refused at once, not after
    // waiting for a body that would be refused anyway.
    if (requestSize_ && *requestSize_ > LocalHTTPServer::kMaxRequestBytes) return refuseEarly(tooLarge());
    // A complete head that frames no request is answered at once: no more input
    // can mend it.
    if (headComplete_ && !requestSize_) {
        if (headProblem_ == HeadProblem::invalidContentLength)
            return refuseEarly(fixedJSON(400, "Bad Request", "{\"error\":\"Invalid Content-Length\"}"));
        return refuseEarly(malformed());
    }
    if (ended) {
        if (buffer_.empty()) return close();
        return send(malformed());
    }
    receive();
}

// The request once the buffer holds all of it: the same answer as parsing the whole
// buffer after every chunk, but each chunk costs only its own bytes. The search for
// the blank line goes on where it stopped, and once the head is complete it is read
// once to learn how long the whole request is.
std::optional<LocalHTTPServer::HTTPRequest> Connection::takeRequest() {
    if (!headComplete_) {
        size_t from = searched_ >= 3 ? searched_ - 3 : 0;
        size_t headEnd = buffer_.find("\r\n\r\n", from);
        searched_ = buffer_.size();
        if (headEnd == std::string::npos) return std::nullopt;
        headComplete_ = true;
        requestSize_ = framedRequestSize(std::string_view(buffer_).substr(0, headEnd), &headProblem_);
    }
    if (!requestSize_ || buffer_.size() < *requestSize_) return std::nullopt;
    return LocalHTTPServer::tryParseHTTPRequest(buffer_);
}

void Connection::refuseEarly(const HTTPResponse& response) {
    // The input is dropped from here on: free the part already read.
    buffer_.clear();
    buffer_.shrink_to_fit();
    lingerAfterSending_ = true;
    send(response);
}

// One write of the whole response; the output is then ended and the connection closed
// (after lingering, for an early error), or closed at once when the write failed. What
// the socket takes at once goes out right here, within the step that answered the
// request, so an answer is never lost to a server released meanwhile; only a rest waits
// for the peer to read.
// A body the server keeps (a large answer) is written from where it is kept, after
// the head, without being copied.
void Connection::send(const HTTPResponse& response) {
    state_ = State::sending;
    std::shared_ptr<const std::string> body = response.sharedBody;
    auto head = std::make_shared<std::string>(body ? serializeHead(response, body->size())
                                                   : serializeResponse(response));
    if (!body) body = std::make_shared<const std::string>();
    const size_t total = head->size() + body->size();
    asio::error_code ec;
    size_t written = socket_.write_some(std::array<asio::const_buffer, 2>{asio::buffer(*head), asio::buffer(*body)},
                                        ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    if (ec) return close();
    if (written == total) return sent();
    deadline_ = Clock::now() + timeout_;
    const size_t headRest = written < head->size() ? written : head->size();
    asio::async_write(
        socket_,
        std::array<asio::const_buffer, 2>{asio::buffer(*head) + headRest, asio::buffer(*body) + (written - headRest)},
        [self = shared_from_this(), head, body](const asio::error_code& writeError, size_t) {
            if (writeError) return self->close();
            self->sent();
        });
}

void Connection::sent() {
    if (state_ != State::sending) return; // closed meanwhile (its deadline passed)
    if (lingerAfterSending_) return linger();
    close();
}

void Connection::linger() {
    state_ = State::lingering;
    deadline_ = Clock::now() + kLingerTime;
    lingered_ = 0;
    // The end of the output tells the client its answer is complete.
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    awaitLingering();
}

void Connection::awaitLingering() {
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const asio::error_code& ec) { self->onLingerReadable(ec); });
}

// One read per step, as while reading a request, so other connections' steps come
// between a fast client's chunks.
void Connection::onLingerReadable(const asio::error_code& waitError) {
    if (state_ != State::lingering) return;
    if (waitError) return close();
    asio::error_code ec;
    const size_t n = socket_.read_some(asio::buffer(scratch_->data(), scratch_->size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return awaitLingering();
    if (ec) return close(); // the client has ended its output (or reset the connection)
    lingered_ += n;
    if (lingered_ >= kLingerBytes) return close();
    awaitLingering();
}

} // namespace zavri::HTTPDetail
