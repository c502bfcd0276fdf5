// Serves the starter workspace from a temporary store on a loopback port so a load
// generator can measure the HTTP API (Benchmarks/http-bench.sh drives it with wrk).
//
// Usage: HttpServerBenchmark [--port N] [--seconds N] [--store PATH]
// Prints "listening on 127.0.0.1:<port>" once ready, then serves until standard input
// ends, SIGINT/SIGTERM arrives or the time limit passes (default 600 s), and removes
// its temporary store. With --store it serves a copy of that store instead (a store of
// many repositories: QueryBenchmark writes one when ZAVRI_BENCH_STORE_COPY names a path).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "DirozIzoz/LocalHTTPServer.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

} // namespace

int main(int argc, char** argv) {
    uint16_t port = 0;
    long seconds = 600;
    std::string source;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--port") port = static_cast<uint16_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--seconds") seconds = std::strtol(argv[i + 1], nullptr, 10);
        else if (flag == "--store") source = argv[i + 1];
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "zavri-http-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot create a temporary folder\n";
        return 1;
    }
    const std::filesystem::path folder = pattern;
    int status = 0;
    try {
        if (!source.empty()) std::filesystem::copy_file(source, folder / "memory.sqlite");
        auto store = std::make_shared<zavri::VirerIruzorav>((folder / "memory.sqlite").string());
        if (source.empty()) store->seedDefaultMemoriesIfEmpty();
        zavri::LocalHTTPServer server(store, port);
        server.start();

        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::cout << "listening on 127.0.0.1:" << server.listeningPort() << std::endl;

        // The end of standard input also ends serving, so a driving script that goes
        // away never leaves the server behind.
        std::thread([] {
            char c;
            while (::read(STDIN_FILENO, &c, 1) > 0) {
            }
            stopRequested = true;
        }).detach();

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!stopRequested && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.stop();
        auto stats = store->stats(0);
        std::cout << "served; store now holds " << stats.totalQueries << " logged queries" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
