#pragma once

// A raw loopback HTTP client for the server tests: writes exact bytes (whole, or in
// small pieces), can end its output, and reads until the server closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavri::Testing::HTTP {

struct Reply {
    std::string raw; // everything the server sent
    int status = 0;  // 0 when nothing (or no status line) came back
    std::string reason;
    std::string head;                                         // status line and header lines, without the blank line
    std::vector<std::pair<std::string, std::string>> headers; // in order, as sent
    std::string body;

    bool empty() const { return raw.empty(); }

    std::optional<std::string> header(std::string_view name) const {
        auto lower = [](std::string s) {
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        for (const auto& [key, value] : headers)
            if (lower(key) == lower(std::string(name))) return value;
        return std::nullopt;
    }

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::string error() const { return json().at("error").get<std::string>(); }

    static Reply parse(std::string raw) {
        Reply r;
        r.raw = std::move(raw);
        size_t end = r.raw.find("\r\n\r\n");
        if (end == std::string::npos) return r;
        r.head = r.raw.substr(0, end);
        r.body = r.raw.substr(end + 4);
        size_t lineEnd = r.head.find("\r\n");
        std::string statusLine = r.head.substr(0, lineEnd);
        // "HTTP/1.1 200 OK"
        size_t s1 = statusLine.find(' ');
        size_t s2 = statusLine.find(' ', s1 + 1);
        if (s1 == std::string::npos || s2 == std::string::npos) return r;
        r.status = std::stoi(statusLine.substr(s1 + 1, s2 - s1 - 1));
        r.reason = statusLine.substr(s2 + 1);
        size_t pos = lineEnd == std::string::npos ? r.head.size() : lineEnd + 2;
        while (pos < r.head.size()) {
            size_t next = r.head.find("\r\n", pos);
            if (next == std::string::npos) next = r.head.size();
            std::string line = r.head.substr(pos, next - pos);
            size_t colon = line.find(": ");
            if (colon != std::string::npos) r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            pos = next + 2;
        }
        return r;
    }
};

class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int e = errno;
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(e));
        }
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when the peer reset the connection before everything was written.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    void sendInPieces(std::string_view bytes, size_t piece, std::chrono::milliseconds pause) {
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        while (!bytes.empty()) {
            size_t n = std::min(piece, bytes.size());
            send(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (!bytes.empty()) std::this_thread::sleep_for(pause);
        }
    }

    // Ends this side's output; the server sees the end of the stream.
    void endOutput() { ::shutdown(fd_, SHUT_WR); }

    // Reads until the server closes (or the time-out passes).
    std::string readAll(std::chrono::seconds timeout = std::chrono::seconds(15)) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count());
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string out;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) timedOut_ = errno == EAGAIN || errno == EWOULDBLOCK;
            break;
        }
        return out;
    }

    // True when the server has not sent anything nor closed within `wait`.
    bool silentFor(std::chrono::milliseconds wait) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    Reply reply() { return Reply::parse(readAll()); }
    bool timedOut() const { return timedOut_; }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool timedOut_ = false;
};

// One request: sends the bytes and reads the whole answer.
inline Reply roundTrip(uint16_t port, std::string_view bytes) {
    Client client(port);
    client.send(bytes);
    return client.reply();
}

// A request with a loopback Host header and, when there is a body, its length.
inline std::string request(std::string_view method, std::string_view target, std::string_view body = {},
                           std::string_view extraHeaders = {}) {
    std::string out;
    out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    if (!body.empty() || method == "POST")
        out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append(extraHeaders);
    out.append("\r\n");
    out.append(body);
    return out;
}

inline Reply get(uint16_t port, std::string_view target) { return roundTrip(port, request("GET", target)); }
inline Reply post(uint16_t port, std::string_view target, std::string_view body) {
    return roundTrip(port, request("POST", target, body));
}

} // namespace zavri::Testing::HTTP
