// Secret scanning of indexed files: ordinary source text and inputs built to make a
// backtracking matcher quadratic. Each input comes in 256 KiB and 1 MiB; the time per
// scan should grow linearly with the size.

#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "DirozIzoz/SecretGuard.hpp"

namespace {

constexpr size_t kKiB = 1024;

std::string fill(const std::string& head, const std::string& piece, size_t size) {
    std::string out = head;
    out.reserve(size + piece.size());
    while (out.size() + piece.size() <= size) out += piece;
    while (out.size() < size) out += 'x';
    return out;
}

std::string ordinarySource(size_t size) {
    const std::string piece =
        "// Loads the configuration and connects to the cache.\n"
        "#include <string>\n"
        "static const char* kEndpoint = \"https://api.example.com/v1/items?limit=20\";\n"
        "int loadItems(Session& session, const std::string& skip_token) {\n"
        "    auto client = makeClient(session.host(), session.port());\n"
        "    for (int attempt = 0; attempt < 3; ++attempt) {\n"
        "        if (auto result = client.get(kEndpoint); result.ok()) return result.count();\n"
        "    }\n"
        "    return -1; // see ASSIGNMENTS.md and AKIA-style ids in docs\n"
        "}\n\n";
    return fill("", piece, size);
}

std::string pemBeginsWithoutEnd(size_t size) { return fill("", "-----BEGIN RSA PRIVATE KEY-----\n", size); }

std::string urlRunWithoutAt(size_t size) { return fill("DATABASE=postgres://service:", "Zm9vYmFyYmF6:", size); }

std::string jwtSegmentsDotted(size_t size) { return fill("", "eyJhbGciOiJIUzI1NiJ9.", size); }

std::string jwtSegmentsHyphenated(size_t size) { return fill("", "eyJhbGciOiJIUzI1NiJ9-", size); }

template <std::string (*Make)(size_t)>
void scanInput(benchmark::State& state) {
    const std::string input = Make(static_cast<size_t>(state.range(0)));
    size_t findings = 0;
    for (auto _ : state) {
        auto result = zavri::SecretGuard::scan(input);
        findings = result.findings.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
    state.counters["findings"] = static_cast<double>(findings);
}

#define ZAVRI_SCAN_BENCHMARK(name, make) \
    BENCHMARK(scanInput<make>)->Name(name)->Arg(256 * kKiB)->Arg(1024 * kKiB)->Unit(benchmark::kMillisecond)

ZAVRI_SCAN_BENCHMARK("OrdinarySource", ordinarySource);
ZAVRI_SCAN_BENCHMARK("PemBeginsWithoutEnd", pemBeginsWithoutEnd);
ZAVRI_SCAN_BENCHMARK("UrlRunWithoutAt", urlRunWithoutAt);
ZAVRI_SCAN_BENCHMARK("JwtSegmentsDotted", jwtSegmentsDotted);
ZAVRI_SCAN_BENCHMARK("JwtSegmentsHyphenated", jwtSegmentsHyphenated);

} // namespace

BENCHMARK_MAIN();
