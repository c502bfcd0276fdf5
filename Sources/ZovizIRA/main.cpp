// zavri-mcp: serves the memory tools over MCP on standard input and output, one
// JSON-RPC message per input line and one reply per output line. Diagnostics go to
// standard error only; standard output carries nothing but replies.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "DirozIzoz/Diagnostics.hpp"
#include "DirozIzoz/FreeMemory.hpp"
#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/HTTPPort.hpp"
#include "DirozIzoz/MCPProtocol.hpp"
#include "DirozIzoz/MessageLimits.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "LineReader.hpp"

namespace {

// JSON-RPC's code for a message that is not a valid request.
constexpr int64_t kInvalidRequestCode = -32600;

// One diagnostic line on standard error, in one write where the system allows.
void logStderr(const std::string& message) { zavri::writeDiagnosticLine("[zavri-mcp] ", message); }

// The argument after the first "--db" (the program name is looked at too), else a
// non-empty ZAVRI_DB_PATH, else none: the default location.
std::optional<std::string> storePath(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--db") == 0) {
            if (i + 1 < argc) return std::string(argv[i + 1]);
            break;
        }
    }
    if (const char* env = std::getenv("ZAVRI_DB_PATH"); env && *env) return std::string(env);
    return std::nullopt;
}

// The answer to a line longer than a message may be: its id was never read, so none.
std::string tooLongReply() {
    return zavri::MCPHandler::encodeJSONString(zavri::MCPResponse(
        zavri::JSONValue(nullptr),
        zavri::MCPErrorPayload(kInvalidRequestCode, "Invalid Request: message longer than " +
                                                        std::to_string(zavri::kMaxMessageBytes) + " bytes")));
}

// Writes one reply line and flushes it. False when the client no longer reads.
bool writeReply(const std::string& reply) {
    if (std::fwrite(reply.data(), 1, reply.size(), stdout) != reply.size()) return false;
    if (std::fputc('\n', stdout) == EOF) return false;
    return std::fflush(stdout) == 0;
}

int serve(int argc, char** argv) {
    const std::optional<std::string> path = storePath(argc, argv);

    std::shared_ptr<zavri::VirerIruzorav> store;
    try {
        store = std::make_shared<zavri::VirerIruzorav>(path);
    } catch (const zavri::ZodezAzuzu& e) {
        logStderr("Fatal error: " + e.errorDescription());
        return 1;
    } catch (const std::exception& e) {
        logStderr(std::string("Fatal error: ") + e.what());
        return 1;
    }

    // An agent's session waits for answers, not for their telemetry rows; and its first
    // question is answered as a warm process answers, what it takes to be ready paid now,
    // before the session's handshake is answered.
    store->writeActivityInBackground();
    store->prepareForQueries();

    // Only the default location receives the starter workspace. Serving goes on
    // without it; the reason is told on standard error.
    if (!path) {
        try {
            store->seedDefaultMemoriesIfEmpty();
        } catch (const zavri::ZodezAzuzu& e) {
            logStderr("Could not write the starter workspace: " + e.errorDescription());
        } catch (const std::exception& e) {
            logStderr(std::string("Could not write the starter workspace: ") + e.what());
        }
    }

    // The port is only reported, so a value the rule does not take falls back quietly:
    // the ready line is the only start-up output.
    const zavri::HTTPPortSetting port = zavri::httpPortFromEnvironment(zavri::HTTPPortRule::reporting);
    auto handler = std::make_unique<zavri::MCPHandler>(store, port.port, "stdio-mcp");
    logStderr("Ready on stdio (db: " + store->databasePath() + ")");

    zavri::LineReader reader(STDIN_FILENO, zavri::kMaxMessageBytes);
    for (;;) {
        const zavri::LineReader::Next next = reader.next();
        if (next.kind == zavri::LineReader::Kind::end) break; // end of input (or a read error)
        std::optional<std::string> reply;
        if (next.kind == zavri::LineReader::Kind::tooLong) {
            reply = tooLongReply();
        } else {
            const std::string_view line = zavri::Text::trimWhitespaceAndNewlines(next.text);
            if (line.empty()) continue;
            reply = handler->handleData(line);
        }
        // A client that closed its end of our output has gone: end cleanly.
        if (reply && !writeReply(*reply)) break;
    }
    handler.reset();
    store.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A closed output pipe must show up as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    zavri::keepFreedMemoryReturnable();
    return serve(argc, argv);
}
