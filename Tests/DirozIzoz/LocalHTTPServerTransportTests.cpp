// The loopback transport against a real server on a free port: lifecycle, framing,
// limits, the checks before routing and the response head.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <semaphore>
#include <thread>

#include "DirozIzoz/LocalHTTPServer.hpp"
#include "LocalHTTPServer/Wire.hpp"
#include "LocalHTTPServerTestClient.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "DirozIzoz/WebStudio.hpp"

using namespace std::chrono_literals;
using zavri::LocalHTTPServer;
using zavri::VirerIruzorav;
using zavri::ZodezAzuzu;
namespace HTTP = zavri::Testing::HTTP;

namespace {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<VirerIruzorav>((dir / "memory.sqlite").string());
        server = std::make_unique<LocalHTTPServer>(store, 0);
        server->start();
        port = server->listeningPort();
    }

    zavri::Testing::TempDir dir;
    std::shared_ptr<VirerIruzorav> store;
    std::unique_ptr<LocalHTTPServer> server;
    uint16_t port = 0;
};

// The listener closes on the executor shortly after stop(), and nothing outside the server
// tells when: try to connect until a connection is refused, for at most 5 s.
bool refusesConnections(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        try {
            HTTP::Client client(port);
        } catch (const std::exception&) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

const std::string kHealth = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

} // namespace

// ---------------------------------------------------------------------------
// Lifecycle

TEST(LocalHTTPServerLifecycle, ABuiltServerIsStoppedAndBindsNothing) {
    auto store = std::make_shared<VirerIruzorav>(":memory:");
    LocalHTTPServer any(store, 0);
    EXPECT_FALSE(any.isRunning());
    EXPECT_EQ(any.listeningPort(), 0);
    EXPECT_EQ(any.requestedPort(), 0);
    EXPECT_EQ(any.allowedOrigins(), std::vector<std::string>{zavri::WebStudio::origin()});

    // Two servers may be built for one port: only starting binds.
    LocalHTTPServer first(store, 7370), second(store, 7370);
    EXPECT_EQ(first.listeningPort(), 7370);
    EXPECT_EQ(second.listeningPort(), 7370);
    EXPECT_FALSE(first.isRunning());
    // Stopping a server that never started is harmless, also twice.
    first.stop();
    first.stop();
    EXPECT_FALSE(first.isRunning());
}

TEST_F(TransportTest, PortZeroBindsAFreePortThatHealthReports) {
    EXPECT_TRUE(server->isRunning());
    EXPECT_NE(port, 0);
    EXPECT_EQ(server->requestedPort(), 0);
    auto reply = HTTP::roundTrip(port, kHealth);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["port"], port);
}

TEST_F(TransportTest, StartingARunningServerReturnsAtOnce) {
    auto before = std::chrono::steady_clock::now();
    server->start();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(server->listeningPort(), port);
    EXPECT_EQ(HTTP::roundTrip(port, kHealth).status, 200);
}

TEST_F(TransportTest, StartOnATakenPortFailsWithThePlatformText) {
    LocalHTTPServer other(store, port);
    try {
        other.start();
        FAIL() << "start on a taken port succeeded";
    } catch (const ZodezAzuzu& e) {
        EXPECT_EQ(e.kind(), ZodezAzuzu::Case::serverStartFailed);
        EXPECT_EQ(e.errorDescription(), "Failed to start local HTTP server: Address already in use");
    }
    EXPECT_FALSE(other.isRunning());
    EXPECT_EQ(other.listeningPort(), port);
    // The first server is untouched, and the failed one can still be stopped.
    other.stop();
    EXPECT_EQ(HTTP::roundTrip(port, kHealth).status, 200);
}

TEST_F(TransportTest, StopThenStartAgainServesAgain) {
    EXPECT_EQ(HTTP::roundTrip(port, kHealth).status, 200);
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_TRUE(refusesConnections(port));
    server->stop(); // twice is harmless

    server->start();
    ASSERT_TRUE(server->isRunning());
    uint16_t again = server->listeningPort();
    auto reply = HTTP::roundTrip(again, kHealth);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["port"], again);

    // The same port can be bound again right after a stop (local endpoint reuse),
    // even though served connections may still linger on it.
    server->stop();
    ASSERT_TRUE(refusesConnections(again));
    LocalHTTPServer samePort(store, again);
    ASSERT_NO_THROW(samePort.start());
    EXPECT_EQ(samePort.listeningPort(), again);
    EXPECT_EQ(HTTP::roundTrip(again, kHealth).status, 200);
}

TEST_F(TransportTest, ReleasingTheServerStopsIt) {
    server.reset();
    EXPECT_TRUE(refusesConnections(port));
}

TEST_F(TransportTest, ReleasingTheServerClosesOpenConnections) {
    HTTP::Client idle(port);
    idle.send("GET /api/health HTTP/1.1\r\n");
    // Connections are taken in order: once a later one is answered, this one is open on the
    // server, waiting for the rest of its request.
    ASSERT_EQ(HTTP::roundTrip(port, kHealth).status, 200);
    ASSERT_TRUE(idle.silentFor(200ms));
    server.reset();
    EXPECT_TRUE(idle.readAll(5s).empty());
    EXPECT_FALSE(idle.timedOut());
}

TEST(LocalHTTPServerLifecycle, AServerReleasedFromItsOwnCallbackUnwindsSafely) {
    zavri::Testing::TempDir dir;
    auto store = std::make_shared<VirerIruzorav>((dir / "memory.sqlite").string());
    std::unique_ptr<LocalHTTPServer> server;
    std::atomic<bool> released{false};
    server = std::make_unique<LocalHTTPServer>(store, 0, [&](const zavri::ActivityEvent&) {
        server.reset();
        released = true;
    });
    server->start();
    uint16_t port = server->listeningPort();
    auto reply = HTTP::roundTrip(
        port, HTTP::request("POST", "/api/remember", R"({"label":"l","summary":"s","content":"c"})"));
    EXPECT_TRUE(released.load());
    // The memory is stored, so the client is told so: a dropped answer would make it
    // send the memory again.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["node"]["label"], "l");
    EXPECT_TRUE(refusesConnections(port));
    EXPECT_EQ(store->stats(0).nodeCount, 1);
}

TEST(LocalHTTPServerLifecycle, ManyServersStartAndStopCleanly) {
    auto store = std::make_shared<VirerIruzorav>(":memory:");
    for (int i = 0; i < 20; ++i) {
        LocalHTTPServer server(store, 0);
        server.start();
        EXPECT_EQ(HTTP::roundTrip(server.listeningPort(), kHealth).status, 200);
        if (i % 2) server.stop();
    }
}

// A server whose event callback can hold its executor busy, to see what start() does when
// the listener cannot get its turn.
class BusyExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<VirerIruzorav>((dir / "memory.sqlite").string());
        server = std::make_unique<LocalHTTPServer>(store, 0, [this](const zavri::ActivityEvent&) {
            entered.release();
            (void)freed.try_acquire_for(std::chrono::milliseconds(busyMillis.load()));
        });
        server->start();
        port = server->listeningPort();
    }

    // Sends a remember whose event keeps the executor busy for `millis` or until
    // freeExecutor(); returns once it is busy.
    std::future<HTTP::Reply> occupyExecutor(int millis) {
        busyMillis = millis;
        auto reply = std::async(std::launch::async, [this] {
            return HTTP::roundTrip(
                port, HTTP::request("POST", "/api/remember", R"({"label":"l","summary":"s","content":"c"})"));
        });
        entered.acquire();
        return reply;
    }

    zavri::Testing::TempDir dir;
    std::shared_ptr<VirerIruzorav> store;
    std::unique_ptr<LocalHTTPServer> server;
    uint16_t port = 0;
    // Lets the busy event go, and every later event pass at once.
    void freeExecutor() {
        busyMillis = 0;
        freed.release();
    }

    std::atomic<int> busyMillis{0};
    std::binary_semaphore entered{0};
    std::binary_semaphore freed{0};
};

TEST_F(BusyExecutorTest, AStartThatIsNotReadyWithinThreeSecondsTimesOut) {
    // Busy until the start has given up, however late the start begins.
    auto pending = occupyExecutor(60000);
    server->stop();
    auto before = std::chrono::steady_clock::now();
    try {
        server->start();
        FAIL() << "start succeeded while the executor was busy";
    } catch (const ZodezAzuzu& e) {
        EXPECT_EQ(e.errorDescription(), "Failed to start local HTTP server: Timed out binding 127.0.0.1:0");
    }
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 3900ms);
    EXPECT_FALSE(server->isRunning());

    freeExecutor();
    EXPECT_EQ(pending.get().status, 200);
    // The abandoned listener never binds late; a new start works.
    EXPECT_FALSE(server->isRunning());
    ASSERT_NO_THROW(server->start());
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(HTTP::roundTrip(server->listeningPort(), kHealth).status, 200);
}

TEST_F(BusyExecutorTest, StopDuringAStartCancelsIt) {
    // The executor comes free by itself while the start waits: it is there that the
    // cancelled listener reports back. Only a stop made while the start waited cancels it,
    // so the answer below shows that one was.
    auto pending = occupyExecutor(1500);
    server->stop();
    auto starting = std::async(std::launch::async, [this]() -> std::string {
        try {
            server->start();
            return "started";
        } catch (const ZodezAzuzu& e) {
            return e.errorDescription();
        }
    });
    // A stop cancels only a start already waiting for the listener, and nothing tells when the
    // start gets there: stop again until the start answers. Were stop unable to cancel it, the
    // start would still succeed once the executor is free, or time out.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do server->stop();
    while (starting.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(starting.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(starting.get(), "Failed to start local HTTP server: Listener cancelled");
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(pending.get().status, 200);
}

// ---------------------------------------------------------------------------
// Response head

TEST_F(TransportTest, ResponsesCarryTheFixedHeadInOrder) {
    auto reply = HTTP::roundTrip(port, kHealth);
    ASSERT_EQ(reply.status, 200);
    std::string expected =
        "HTTP/1.1 200 OK\r\n"
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
        "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
        "Access-Control-Allow-Private-Network: true\r\n"
        "Access-Control-Max-Age: 86400\r\n"
        "Content-Length: " +
        std::to_string(reply.body.size()) +
        "\r\n"
        "Connection: close\r\n"
        "Content-Type: application/json; charset=utf-8";
    EXPECT_EQ(reply.head, expected);
}

TEST_F(TransportTest, PreflightOnAnyPathIs204WithoutContentType) {
    for (std::string path : {"/api/query", "/nothing/here", "*"}) {
        auto reply = HTTP::roundTrip(port, "OPTIONS " + path +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + zavri::WebStudio::origin() +
                                               "\r\nAccess-Control-Request-Method: POST\r\n\r\n");
        ASSERT_EQ(reply.status, 204) << path;
        EXPECT_EQ(reply.reason, "No Content");
        EXPECT_EQ(reply.header("Content-Length"), "0");
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_FALSE(reply.header("Content-Type").has_value());
        EXPECT_TRUE(reply.body.empty());
    }
}

// ---------------------------------------------------------------------------
// Origin and host checks

TEST_F(TransportTest, OriginsOtherThanTheAllowedOnesAreRefused) {
    struct Case {
        std::string origin;
        int status;
    };
    std::vector<Case> cases = {
        {zavri::WebStudio::origin(), 200},
        {"https://evil.example", 403},
        {"null", 403},
        {zavri::WebStudio::origin() + "/", 403},     // compared exactly
        {"http://" + zavri::WebStudio::host(), 403}, // other scheme
        {"http://127.0.0.1:" + std::to_string(port), 403},
    };
    for (const auto& c : cases) {
        auto reply = HTTP::roundTrip(port, HTTP::request("GET", "/api/health", {}, "Origin: " + c.origin + "\r\n"));
        EXPECT_EQ(reply.status, c.status) << c.origin;
        if (c.status == 403) {
            EXPECT_EQ(reply.reason, "Forbidden");
            EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
            auto body = reply.json();
            EXPECT_EQ(body.size(), 1u);
            EXPECT_TRUE(body.at("error").is_string());
        }
    }
    // Preflights from other pages are refused too.
    auto preflight = HTTP::roundTrip(port,
                                     HTTP::request("OPTIONS", "/api/query", {}, "Origin: https://evil.example\r\n"));
    EXPECT_EQ(preflight.status, 403);
}

TEST_F(TransportTest, ARefusedOriginReachesNoRouteNoStoreAndNoEvent) {
    std::atomic<int> events{0};
    LocalHTTPServer watched(store, 0, [&](const zavri::ActivityEvent&) { ++events; });
    watched.start();
    auto before = store->stats(0).nodeCount;
    auto reply = HTTP::roundTrip(watched.listeningPort(),
                                 HTTP::request("POST", "/api/remember", R"({"label":"l","summary":"s","content":"c"})",
                                               "Origin: https://evil.example\r\n"));
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(store->stats(0).nodeCount, before);
    EXPECT_EQ(events.load(), 0);
}

TEST_F(TransportTest, ConfiguredOriginsReplaceTheDefault) {
    LocalHTTPServer custom(store, 0, {}, {"http://localhost:5173"});
    custom.start();
    auto p = custom.listeningPort();
    EXPECT_EQ(HTTP::roundTrip(p, HTTP::request("GET", "/api/health", {}, "Origin: http://localhost:5173\r\n")).status,
              200);
    EXPECT_EQ(
        HTTP::roundTrip(p, HTTP::request("GET", "/api/health", {}, "Origin: " + zavri::WebStudio::origin() + "\r\n"))
            .status,
        403);
}

TEST_F(TransportTest, HostsOtherThanLoopbackNamesAreRefused) {
    struct Case {
        std::string host;
        int status;
    };
    std::vector<Case> cases = {
        {"127.0.0.1", 200},
        {"127.0.0.1:" + std::to_string(port), 200},
        {"localhost", 200},
        {"LocalHost:8080", 200},
        {"[::1]", 200},
        {"[::1]:7370", 200},
        {"evil.example", 403},
        {"evil.example:" + std::to_string(port), 403},
        {"localhost.evil.example", 403},
        {"127.0.0.1.nip.io", 403},
        {"127.0.0.2", 403},
        {"localhost:80x", 403},
        {"", 403},
    };
    for (const auto& c : cases) {
        auto reply = HTTP::roundTrip(port, "GET /api/health HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << "Host: " << c.host;
        if (c.status == 403) {
            EXPECT_EQ(reply.json().size(), 1u);
        }
    }
    // Without a Host header (HTTP/1.0 tools) the request is served.
    EXPECT_EQ(HTTP::roundTrip(port, "GET /api/health HTTP/1.0\r\n\r\n").status, 200);
}

// ---------------------------------------------------------------------------
// Framing

TEST_F(TransportTest, AHeadSplitAcrossManySmallWritesIsServed) {
    HTTP::Client client(port);
    client.sendInPieces(kHealth, 3, 5ms);
    auto reply = client.reply();
    EXPECT_EQ(reply.status, 200);
}

TEST_F(TransportTest, ARequestTrickledInPiecesOfAnySizeIsServed) {
    // The blank line and the body boundary fall inside, across and at the edges of the
    // pieces; every split must give the same request.
    std::string body = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
    std::string request = HTTP::request("POST", "/api/mcp", body, "X-Pad: abc\r\n");
    for (size_t piece : {1, 2, 3, 4, 5}) {
        HTTP::Client client(port);
        client.sendInPieces(request, piece, 1ms);
        auto reply = client.reply();
        ASSERT_EQ(reply.status, 200) << piece;
        EXPECT_EQ(reply.json()["id"], 9) << piece;
    }
}

TEST_F(TransportTest, ABodySplitAcrossWritesIsWaitedFor) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    HTTP::Client client(port);
    client.sendInPieces(HTTP::request("POST", "/api/mcp", body), 7, 2ms);
    auto reply = client.reply();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["id"], 1);
}

TEST_F(TransportTest, LowerCaseMethodsAreServedAsUpperCase) {
    EXPECT_EQ(HTTP::roundTrip(port, "get /api/health HTTP/1.1\r\n\r\n").status, 200);
    EXPECT_EQ(HTTP::roundTrip(port, "oPtIoNs /x HTTP/1.1\r\n\r\n").status, 204);
    auto unknown = HTTP::roundTrip(port, "delete /api/health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "Unknown route: DELETE /api/health");
}

TEST_F(TransportTest, OfTwoHeadersWithOneNameTheLaterWins) {
    const std::string allowed = zavri::WebStudio::origin();
    auto laterAllowed = HTTP::roundTrip(
        port, "GET /api/health HTTP/1.1\r\norigin: https://evil.example\r\nORIGIN:   " + allowed + "\t\r\n\r\n");
    EXPECT_EQ(laterAllowed.status, 200);
    auto laterRefused = HTTP::roundTrip(port, "GET /api/health HTTP/1.1\r\nOrigin: " + allowed +
                                                  "\r\nOrigin: https://evil.example\r\n\r\n");
    EXPECT_EQ(laterRefused.status, 403);
    // Content-Length is the exception: lines that disagree leave the body's end in
    // doubt and are refused (see InvalidContentLengthIsRefusedAtOnce); lines that agree
    // frame the body.
    auto reply = HTTP::roundTrip(port,
                                 "POST /api/mcp HTTP/1.1\r\nContent-Length: 40\r\ncontent-length: 40\r\n\r\n"
                                 R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["id"], 7);
}

TEST_F(TransportTest, AClientThatConnectsAndClosesGetsNoResponse) {
    {
        HTTP::Client client(port);
        client.endOutput();
        EXPECT_TRUE(client.readAll(5s).empty());
        EXPECT_FALSE(client.timedOut()); // closed by the server, not left hanging
    }
    { HTTP::Client abrupt(port); } // connect and close at once
    EXPECT_EQ(HTTP::roundTrip(port, kHealth).status, 200);
}

TEST_F(TransportTest, InputThatEndsBeforeARequestIsCompleteGets400) {
    const std::string malformed = R"({"error":"Malformed HTTP request"})";
    std::vector<std::string> cases = {
        "GET /api/health HTTP/1.1\r\n",                                   // request line, no blank line
        "GET /api/health HTTP/1.1\nHost: 127.0.0.1\n\n",                  // LF line ends never end a head
        "POST /api/mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"a\":1}", // body shorter than announced
        "x",
    };
    for (const auto& input : cases) {
        HTTP::Client client(port);
        client.send(input);
        // The server waits while the stream goes on ...
        EXPECT_TRUE(client.silentFor(150ms)) << input;
        // ... and answers once it ends.
        client.endOutput();
        auto reply = client.reply();
        EXPECT_EQ(reply.status, 400) << input;
        EXPECT_EQ(reply.reason, "Bad Request");
        EXPECT_EQ(reply.body, malformed);
        EXPECT_EQ(reply.header("Content-Length"), "34");
    }
}

TEST_F(TransportTest, ACompleteButMalformedHeadIsAnsweredAtOnce) {
    // The blank line has come, so no more input can mend these: the client gets its
    // answer without having to end its stream.
    const char* heads[] = {
        "GET\r\n\r\n",                                         // one word
        "   \r\n\r\n",                                         // no words
        "GET /api/health HTTP/1.1\r\nX-Bad: \xff\xfe\r\n\r\n", // head not UTF-8
    };
    for (const char* head : heads) {
        SCOPED_TRACE(head);
        HTTP::Client client(port);
        client.send(head);
        auto reply = client.reply();
        EXPECT_FALSE(client.timedOut());
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.reason, "Bad Request");
        EXPECT_EQ(reply.body, R"({"error":"Malformed HTTP request"})");
    }
}

TEST_F(TransportTest, InvalidContentLengthIsRefusedAtOnce) {
    const std::string body = R"({"label":"l","summary":"s","content":"c"})"; // 41 bytes
    const std::string lengths[] = {
        "Content-Length: -41\r\n",
        "Content-Length: -0\r\n",
        "Content-Length: forty\r\n",
        "Content-Length: 0x29\r\n",
        "Content-Length: 41x\r\n",
        "Content-Length: +-41\r\n",
        "Content-Length: \r\n",
        "Content-Length: 4.1e1\r\n",
        "Content-Length: 99999999999999999999999\r\n",
        "Content-Length: 41\r\nContent-Length: 40\r\n",
        "Content-Length: 0\r\ncontent-length: 41\r\n",
        "Content-Length: 41, 40\r\n",
        "Content-Length: 41,\r\n",
    };
    for (const std::string& length : lengths) {
        SCOPED_TRACE(length);
        HTTP::Client client(port);
        client.send("POST /api/remember HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + "\r\n" + body);
        auto reply = client.reply();
        EXPECT_FALSE(client.timedOut());
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.reason, "Bad Request");
        EXPECT_EQ(reply.body, R"({"error":"Invalid Content-Length"})");
    }
    // Nothing was routed, and values that agree still frame the body.
    EXPECT_EQ(store->stats(0).nodeCount, 0);
    for (std::string length : {"41", "+41", " 41 ", "41, 41", "41\r\nContent-Length: 41"}) {
        SCOPED_TRACE(length);
        auto reply = HTTP::roundTrip(
            port, "POST /api/remember HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n" + body);
        EXPECT_EQ(reply.status, 200);
    }
    EXPECT_EQ(store->stats(0).nodeCount, 5);
}

TEST_F(TransportTest, APostWithoutContentLengthHasAnEmptyBody) {
    HTTP::Client client(port);
    client.send("POST /api/mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}");
    auto reply = client.reply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.error(), "Empty JSON-RPC body");
}

TEST_F(TransportTest, TheSizeLimitIsExactly4259840Bytes) {
    auto requestOfSize = [](size_t total) {
        std::string head = "POST /api/upload HTTP/1.1\r\nContent-Length: ";
        // The length's digits change the head size: find the body size that fits.
        for (size_t digits = 1; digits < 10; ++digits) {
            size_t fixed = head.size() + digits + 4;
            size_t bodySize = total - fixed;
            if (std::to_string(bodySize).size() == digits)
                return head + std::to_string(bodySize) + "\r\n\r\n" + std::string(bodySize, 'a');
        }
        return std::string();
    };

    std::string atLimit = requestOfSize(LocalHTTPServer::kMaxRequestBytes);
    ASSERT_EQ(atLimit.size(), 4'259'840u);
    auto parsed = HTTP::roundTrip(port, atLimit);
    EXPECT_EQ(parsed.status, 404);
    EXPECT_EQ(parsed.error(), "Unknown route: POST /api/upload");

    std::string overLimit = requestOfSize(LocalHTTPServer::kMaxRequestBytes + 1);
    ASSERT_EQ(overLimit.size(), 4'259'841u);
    auto refused = HTTP::roundTrip(port, overLimit);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.reason, "Payload Too Large");
    EXPECT_EQ(refused.body, R"({"error":"Payload too large"})");
    EXPECT_EQ(refused.header("Content-Length"), "29");
}

// A head that announces a body beyond the limit is answered 413 as soon as the head is
// complete: the body is neither waited for nor read.
TEST_F(TransportTest, AnAnnouncedBodyBeyondTheLimitIsRefusedAtOnce) {
    const std::string head = "POST /api/remember HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
    const size_t fitting = LocalHTTPServer::kMaxRequestBytes - (head.size() + 7 + 4); // 7 digits
    ASSERT_EQ(std::to_string(fitting).size(), 7u);
    for (const std::string& length : {std::to_string(fitting + 1), std::string("9223372036854775807")}) {
        SCOPED_TRACE(length);
        HTTP::Client client(port);
        const auto started = std::chrono::steady_clock::now();
        client.send(head + length + "\r\n\r\n{\"label\":");
        auto reply = client.reply();
        EXPECT_FALSE(client.timedOut());
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.body, R"({"error":"Payload too large"})");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    EXPECT_EQ(store->stats(0).nodeCount, 0);
}

TEST_F(TransportTest, AHeadThatNeverEndsIsCutAtTheLimit) {
    HTTP::Client client(port);
    std::string junk(LocalHTTPServer::kMaxRequestBytes + 1, 'h');
    client.send(junk);
    auto reply = client.reply();
    EXPECT_EQ(reply.status, 413);
}

// Python's http.client (and so requests) writes the whole body before it reads. An
// error answered before the body was read must still reach such a client: the server
// reads and drops the rest instead of closing, which would reset the connection under the
// client's write.
TEST_F(TransportTest, AnEarlyRefusalReachesAClientThatWritesItsWholeBodyFirst) {
    const std::string body(5'000'000, 'a');
    struct Case {
        std::string head;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"POST /api/remember HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000000\r\n\r\n", 413, "Payload too large"},
        {"POST /api/remember HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: five\r\n\r\n", 400,
         "Invalid Content-Length"},
        {"POST\r\n\r\n", 400, "Malformed HTTP request"},
        {"POST /api/remember HTTP/1.1\r\nX-Long: ", 413, "Payload too large"}, // the head never ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        HTTP::Client client(port);
        // Written on a thread of its own, so that a server that stops reading without
        // closing fails the test instead of blocking it.
        auto written = std::async(std::launch::async, [&] { return client.send(c.head + body); });
        if (written.wait_for(20s) != std::future_status::ready) {
            client.endOutput(); // wakes the blocked write
            FAIL() << "the server stopped reading without closing";
        }
        EXPECT_TRUE(written.get()) << "the connection was reset under the client's write";
        auto reply = client.reply();
        EXPECT_FALSE(client.timedOut());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_EQ(store->stats(0).nodeCount, 0);
}

// The dropping is bounded in size and time, and other clients are served meanwhile.
TEST_F(TransportTest, LingeringAfterAnEarlyRefusalIsBoundedAndDelaysNoOne) {
    const std::string head = "POST /api/remember HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999\r\n\r\n";
    {
        // A client that goes on sending is cut off well before 64 MiB.
        HTTP::Client endless(port);
        const std::string chunk(1 << 20, 'a');
        bool cut = !endless.send(head);
        for (int i = 0; i < 64 && !cut; ++i) cut = !endless.send(chunk);
        EXPECT_TRUE(cut);
    }
    HTTP::Client silent(port);
    silent.send(head);
    EXPECT_EQ(silent.reply().status, 413); // read up to the end of the server's output
    EXPECT_EQ(HTTP::roundTrip(port, kHealth).status, 200);
    // Once the server has closed, a byte sent is answered with a reset, which fails the
    // next write. The client has already read the server's end of output, so nothing but a
    // byte sent tells it when the server stops dropping input: send one every 20 ms, for at
    // most 10 s.
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        closed = !silent.send("x");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(closed);
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(TransportTest, ASlowOrSilentClientDoesNotDelayOthers) {
    HTTP::Client silent(port);  // connected, sends nothing
    HTTP::Client halfway(port); // half a head, then waits
    halfway.send("POST /api/mcp HTTP/1.1\r\nContent-Length: 40\r\n");

    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(HTTP::roundTrip(port, kHealth).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Many clients at once are all answered.
    std::vector<std::future<int>> parallel;
    for (int i = 0; i < 16; ++i)
        parallel.push_back(std::async(std::launch::async, [this] { return HTTP::roundTrip(port, kHealth).status; }));
    for (auto& f : parallel) EXPECT_EQ(f.get(), 200);

    // The slow one still completes its request afterwards.
    EXPECT_TRUE(halfway.silentFor(50ms));
    halfway.send("\r\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
    auto reply = halfway.reply();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["id"], 2);
    EXPECT_TRUE(silent.silentFor(50ms));
}

TEST_F(TransportTest, BytesAfterTheRequestAreNotRead) {
    // One request per connection: a second request on the same connection is ignored.
    auto reply = HTTP::roundTrip(port, kHealth + "GET /api/stats HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["service"], "zavri-mac");
    EXPECT_EQ(reply.raw.find("HTTP/1.1", 1), std::string::npos);
}

// ---------------------------------------------------------------------------
// Connection limits

namespace {

// A server on a free port with the given limits.
class LimitedServer {
public:
    LimitedServer(zavri::HTTPConnectionLimits limits, LocalHTTPServer::EventCallback onEvent = {})
        : store(std::make_shared<VirerIruzorav>(":memory:")),
          server(store, 0, std::move(onEvent), LocalHTTPServer::defaultAllowedOrigins(), limits) {
        server.start();
        port = server.listeningPort();
    }

    std::shared_ptr<VirerIruzorav> store;
    LocalHTTPServer server;
    uint16_t port = 0;
};

// Connections each holding half a request, opened in order; each is known to the
// server once a later request has been answered (connections are taken in order).
std::vector<std::unique_ptr<HTTP::Client>> openHalfRequests(uint16_t port, size_t count) {
    std::vector<std::unique_ptr<HTTP::Client>> clients;
    for (size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<HTTP::Client>(port));
        clients.back()->send("POST /api/mcp HTTP/1.1\r\nContent-Length: 40\r\n");
    }
    return clients;
}

// Descriptors open in this process.
size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

} // namespace

TEST(LocalHTTPServerLimits, UnderTheCapNoConnectionIsClosed) {
    LimitedServer limited({4, 60s});
    auto waiting = openHalfRequests(limited.port, 3);
    // Three waiting and one being served make four: no one is closed.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(HTTP::roundTrip(limited.port, kHealth).status, 200);
    for (auto& client : waiting) {
        EXPECT_TRUE(client->silentFor(50ms));
        client->send("\r\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
        EXPECT_EQ(client->reply().status, 200);
    }
}

TEST(LocalHTTPServerLimits, BeyondTheCapTheOldestWaitingConnectionIsClosed) {
    LimitedServer limited({4, 60s});
    auto waiting = openHalfRequests(limited.port, 4);
    // A fifth connection is served; the oldest waiting one made room for it.
    ASSERT_EQ(HTTP::roundTrip(limited.port, kHealth).status, 200);
    EXPECT_TRUE(waiting[0]->readAll(5s).empty());
    EXPECT_FALSE(waiting[0]->timedOut()); // closed by the server
    for (size_t i = 1; i < waiting.size(); ++i) EXPECT_TRUE(waiting[i]->silentFor(50ms)) << i;

    // Once the cap is reached again, the next one closes the next oldest, never a
    // newer one.
    auto more = openHalfRequests(limited.port, 1);
    waiting.push_back(std::move(more.front()));
    ASSERT_EQ(HTTP::roundTrip(limited.port, kHealth).status, 200);
    EXPECT_TRUE(waiting[1]->readAll(5s).empty());
    EXPECT_FALSE(waiting[1]->timedOut());
    for (size_t i = 2; i < waiting.size(); ++i) {
        waiting[i]->send("\r\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}");
        EXPECT_EQ(waiting[i]->reply().status, 200) << i;
    }
}

TEST(LocalHTTPServerLimits, AFloodOfIdleConnectionsHoldsNoMoreThanTheCap) {
    constexpr size_t kCap = 16, kFlood = 300;
    LimitedServer limited({kCap, 60s});
    size_t before = openDescriptors();
    std::vector<std::unique_ptr<HTTP::Client>> clients;
    for (size_t i = 0; i < kFlood; ++i) {
        clients.push_back(std::make_unique<HTTP::Client>(limited.port));
        clients.back()->send("GET /api/health HTTP/1.1\r\nX-Trickle: ");
    }
    // Other clients are still served, and the server holds at most the cap: the
    // process has the flood's own descriptors, the cap's and this request's.
    ASSERT_EQ(HTTP::roundTrip(limited.port, kHealth).status, 200);
    EXPECT_LE(openDescriptors(), before + kFlood + kCap);
    // The newest connections are the ones still open, and they are still served.
    size_t closed = 0;
    for (size_t i = 0; i + kCap < kFlood; ++i) {
        if (clients[i]->readAll(5s).empty() && !clients[i]->timedOut()) ++closed;
    }
    EXPECT_EQ(closed, kFlood - kCap);
    clients.back()->send("1\r\n\r\n");
    EXPECT_EQ(clients.back()->reply().status, 200);
}

TEST(LocalHTTPServerLimits, AConnectionLingeringAfterAnEarlyRefusalMakesRoom) {
    LimitedServer limited({1, 60s});
    HTTP::Client refused(limited.port);
    refused.send("POST /api/mcp HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n");
    EXPECT_EQ(refused.reply().status, 413);
    // Its answer is out, so it gives way to a new connection.
    EXPECT_EQ(HTTP::roundTrip(limited.port, kHealth).status, 200);
}

TEST(LocalHTTPServerLimits, ARequestNotCompleteInTimeIsAnswered408AndClosed) {
    LimitedServer limited({64, 300ms});
    const std::string partials[] = {
        "GET /api/health HTTP/1.1\r\n",                                     // head never ends
        "POST /api/mcp HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"jsonrpc\"", // body never ends
        "GET /api/health HTTP/1.1\n\n",                                     // LF line ends never end a head
    };
    for (const std::string& partial : partials) {
        SCOPED_TRACE(partial);
        HTTP::Client client(limited.port);
        client.send(partial);
        auto reply = HTTP::Reply::parse(client.readAll(10s));
        EXPECT_FALSE(client.timedOut());
        EXPECT_EQ(reply.status, 408);
        EXPECT_EQ(reply.reason, "Request Timeout");
        EXPECT_EQ(reply.body, R"({"error":"Request timed out"})");
    }
    // A connection that sends nothing is closed without an answer.
    HTTP::Client silent(limited.port);
    EXPECT_TRUE(silent.readAll(10s).empty());
    EXPECT_FALSE(silent.timedOut());
}

TEST(LocalHTTPServerLimits, TheTimeLimitCountsFromAcceptanceNotFromTheLastByte) {
    // A client that keeps sending a byte now and then never completes its head: the
    // limit still ends it.
    LimitedServer limited({64, 300ms});
    HTTP::Client trickler(limited.port);
    std::string reply;
    for (int i = 0; i < 200 && reply.empty(); ++i) {
        if (!trickler.send("X")) break;
        if (!trickler.silentFor(25ms)) reply = trickler.readAll(5s);
    }
    EXPECT_EQ(HTTP::Reply::parse(reply).status, 408);
}

TEST(LocalHTTPServerLimits, DefaultLimits) {
    zavri::HTTPConnectionLimits limits;
    EXPECT_EQ(limits.maxConnections, 64u);
    EXPECT_EQ(limits.requestTimeout, 10s);
}

TEST(LocalHTTPServerDiagnostics, AFailingEventCallbackIsReportedAndTheAnswerStands) {
    LimitedServer limited({64, 60s}, [](const zavri::ActivityEvent& event) {
        throw std::runtime_error("owner refused " + event.action);
    });
    ::testing::internal::CaptureStderr();
    auto remembered = HTTP::post(limited.port, "/api/remember", R"({"label":"l","summary":"s","content":"c"})");
    auto called = HTTP::post(limited.port, "/api/mcp",
                             R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zavri_stats"}})");
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(remembered.status, 200);
    ASSERT_EQ(called.status, 200);
    EXPECT_EQ(called.json()["result"]["isError"], false);
    EXPECT_EQ(diagnostics,
              "[zavri] HTTP server: the event callback failed: owner refused remember\n"
              "[zavri] HTTP server: the event callback failed: owner refused mcp\n");
}

// ---------------------------------------------------------------------------
// Parser

TEST(LocalHTTPServerParser, ReadsTheRequestLineHeadersAndBody) {
    auto request = LocalHTTPServer::tryParseHTTPRequest(
        "post   /api/query?x=1   HTTP/1.1\r\n  Content-Type :\tapplication/json \r\nno colon line\r\n"
        "CONTENT-LENGTH: +5\r\n\r\nhelloEXTRA");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/query");
    EXPECT_EQ(request->queryItems.at("x"), "1");
    EXPECT_EQ(request->headers.at("content-type"), "application/json");
    EXPECT_EQ(request->headers.size(), 2u);
    EXPECT_EQ(request->body, "hello");
}

TEST(LocalHTTPServerParser, ContentLengthRules) {
    struct Case {
        std::string lengthLines;         // the Content-Length lines of the head
        std::optional<std::string> body; // none: the head frames no request
    };
    // A missing length means an empty body; a length that is not one non-negative
    // decimal number, or lines that disagree, make the head unreadable.
    std::vector<Case> cases = {
        {"", ""},
        {"Content-Length: 3\r\n", "abc"},
        {"Content-Length: +3\r\n", "abc"},
        {"Content-Length: 0\r\n", ""},
        {"Content-Length:  3 \r\n", "abc"},
        {"Content-Length: 3\r\ncontent-length: 3\r\n", "abc"},
        {"Content-Length: 3, 3,3\r\n", "abc"},
        {"Content-Length: -3\r\n", std::nullopt},
        {"Content-Length: -0\r\n", std::nullopt},
        {"Content-Length: abc\r\n", std::nullopt},
        {"Content-Length: \r\n", std::nullopt},
        {"Content-Length: 3x\r\n", std::nullopt},
        {"Content-Length: +-3\r\n", std::nullopt},
        {"Content-Length: 0x3\r\n", std::nullopt},
        {"Content-Length: 3.0\r\n", std::nullopt},
        {"Content-Length: 99999999999999999999\r\n", std::nullopt},
        {"Content-Length: 3\r\nContent-Length: 2\r\n", std::nullopt},
        {"Content-Length: 3, 2\r\n", std::nullopt},
        {"Content-Length: 3,,3\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lengthLines);
        std::string head = "POST /p HTTP/1.1\r\n" + c.lengthLines;
        auto request = LocalHTTPServer::tryParseHTTPRequest(head + "\r\nabcdef");
        zavri::HTTPDetail::HeadProblem problem = zavri::HTTPDetail::HeadProblem::malformed;
        auto size = zavri::HTTPDetail::framedRequestSize(head.substr(0, head.size() - 2), &problem);
        if (c.body) {
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(request->body, *c.body);
            EXPECT_EQ(size, head.size() + 2 + c.body->size());
        } else {
            EXPECT_FALSE(request.has_value());
            EXPECT_FALSE(size.has_value());
            EXPECT_EQ(problem, zavri::HTTPDetail::HeadProblem::invalidContentLength);
        }
    }
    EXPECT_FALSE(LocalHTTPServer::tryParseHTTPRequest("POST /p HTTP/1.1\r\nContent-Length: 7\r\n\r\nabcdef"));
}

TEST(LocalHTTPServerParser, IncompleteOrUnreadableHeadsGiveNothing) {
    for (std::string input : {"", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\n\n", "GET\r\n\r\n", "   \r\n\r\n",
                              "GET /\xc3\x28 HTTP/1.1\r\n\r\n"})
        EXPECT_FALSE(LocalHTTPServer::tryParseHTTPRequest(input).has_value()) << input;
    // Two words are enough; the version is ignored.
    auto request = LocalHTTPServer::tryParseHTTPRequest("GET /api/health\r\n\r\n");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->path, "/api/health");
}

TEST(LocalHTTPServerParser, FramingAgreesWithParsingEveryPrefix) {
    // A connection reads a head once and then only waits for the body; that must give
    // a request exactly when parsing the whole input so far would.
    std::vector<std::string> inputs = {
        "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nextra",
        "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello!",
        "POST /p HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 2\r\n\r\nhello",
        "POST /p HTTP/1.1\r\nContent-Length: -4\r\n\r\nab",
        "POST /p HTTP/1.1\r\nContent-Length: x\r\n\r\nab",
        "POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nab",
        "GET\r\n\r\nGET / HTTP/1.1\r\n\r\n", // unreadable first head stays unreadable
        "GET /\xff HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\n\nHost: x\r\n\r\n", // LF-only lines belong to the head
        "\r\n\r\n",
    };
    for (const auto& input : inputs) {
        for (size_t n = 0; n <= input.size(); ++n) {
            std::string_view prefix(input.data(), n);
            bool parsed = LocalHTTPServer::tryParseHTTPRequest(prefix).has_value();
            bool framed = false;
            if (size_t end = prefix.find("\r\n\r\n"); end != std::string_view::npos) {
                auto size = zavri::HTTPDetail::framedRequestSize(prefix.substr(0, end));
                framed = size && n >= *size;
            }
            EXPECT_EQ(framed, parsed) << input << " prefix " << n;
        }
    }
}

TEST(LocalHTTPServerParser, QueryStringRules) {
    struct Case {
        std::string query;
        std::map<std::string, std::string> items;
    };
    std::vector<Case> cases = {
        {"a=1&a=2&&=x&b", {{"a", "2"}, {"x", ""}, {"b", ""}}},
        {"q=a+b%20c", {{"q", "a+b c"}}},
        {"%zz=1&k=v", {{"k", "v"}}},
        {"k=%zz", {{"k", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=", {{"a", ""}}},
        {"==a==b", {{"a", "=b"}}},
        {"%2F%C3%A9=%E2%9C%93", {{"/\xC3\xA9", "\xE2\x9C\x93"}}},
        {"k=%FF", {{"k", ""}}}, // decodes to bytes that are not UTF-8
        {"%FF=1", {}},          // the same in a key drops the pair
        {"", {}},
    };
    for (const auto& c : cases) {
        auto request = LocalHTTPServer::tryParseHTTPRequest("GET /p?" + c.query + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(request.has_value()) << c.query;
        EXPECT_EQ(request->path, "/p");
        EXPECT_EQ(request->queryItems, c.items) << c.query;
    }
    auto noQuery = LocalHTTPServer::tryParseHTTPRequest("GET /a%20b?x=1?y=2 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(noQuery.has_value());
    EXPECT_EQ(noQuery->path, "/a%20b"); // not decoded
    EXPECT_EQ(noQuery->queryItems.at("x"), "1?y=2");
}
