// The real zavri program, started offscreen on a free loopback port with a home and
// settings of its own, answers the HTTP API's health check and frees the port at quit.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A port nobody listens on right now: bind to port 0, read what the kernel chose, close.
uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One GET on 127.0.0.1:port; the whole reply, or empty when nothing answers.
std::string httpGet(uint16_t port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return {};
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, size_t(n));
    }
    ::close(fd);
    return reply;
}

// Whether a listener could bind the port again (connections of the old one that linger
// in TIME_WAIT do not count, as for any server that reuses its address).
bool portIsFree(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

} // namespace

TEST(ZavriEndToEndTest, AnswersHealthOnItsPortAndFreesItAtQuit) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const uint16_t port = freeLoopbackPort();
    ASSERT_NE(port, 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("ZAVRI_HTTP_PORT", QString::number(port));

    QProcess zavri;
    zavri.setProcessEnvironment(env);
    zavri.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zavri.start(ZAVRI_DESKTOP_BINARY, {});
    ASSERT_TRUE(zavri.waitForStarted(10000));

    std::string reply;
    for (int attempt = 0; attempt < 300 && reply.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(zavri.state(), QProcess::Running) << "zavri ended early";
        reply = httpGet(port, "/api/health");
    }
    ASSERT_FALSE(reply.empty()) << "no answer on port " << port;
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"port\":" + std::to_string(port)), std::string::npos) << reply;

    // The store was made in the temporary data folder, not in the user's own.
    EXPECT_TRUE(QFile::exists(home.filePath("data/Zavri/memory.sqlite")));

    zavri.terminate();
    ASSERT_TRUE(zavri.waitForFinished(20000));
    EXPECT_TRUE(portIsFree(port));
}
