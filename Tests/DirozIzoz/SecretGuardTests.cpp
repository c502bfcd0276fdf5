#include "DirozIzoz/SecretGuard.hpp"

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "DirozIzoz/TextMeasure.hpp"
#include "TextMeasureTestHooks.hpp"

using zavri::SecretFinding;
using zavri::SecretScanResult;
namespace SecretGuard = zavri::SecretGuard;

namespace {

// ---- credentials, assembled from pieces -----------------------------------------------

const std::string kAws1 = std::string("AK") + "IA" + "IOSFODNN7EXAMPLE";
const std::string kAws2 = std::string("AS") + "IA" + "Y3FDSNDKFKSIDJSQ";
const std::string kAnthropic = std::string("sk-") + "ant-" + "api03-" + std::string(40, 'x') + "Q_9-z";
const std::string kStripe24 = std::string("sk_") + "live_" + "4eC39HqLyjWDarjt";       // 24 characters
const std::string kOpenAI30 = std::string("sk-") + "proj-" + "abcdefghijklmnopqrstuv"; // 30 characters
const std::string kAnthropic100 = std::string("sk-") + "ant-" + std::string(93, 'k');  // 100 characters
const std::string kGitHub = std::string("gh") + "p_" + "16C7e42F292c6912E7710c838347Ae178B4a";
const std::string kGitHubFine = std::string("github") + "_pat_" + "11ABCDEFG0123456789_abcdefghij";
const std::string kJwt = std::string("ey") + "JhbGciOiJIUzI1NiJ9" + "." + "ey" + "JzdWIiOiIxMjM0NTY3ODkwIn0" + "." +
                         "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
const std::string kPem = std::string("-----BEGIN RSA PRIVATE KEY-----\n") +
                         "MIIEowIBAAKCAQEAx4UbaDzY5xjEmx0YgKcHn7yVv0b6u4c\n" +
                         "q2Y5lV3yYv0VqgkxA1y0nZ5rL5cVbq3QmQ==\n" + "-----END RSA PRIVATE KEY-----";

std::string marker(const std::string& type) { return "[REDACTED:" + type + "]"; }

std::vector<std::string> types(const SecretScanResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.findings) out.push_back(f.type);
    return out;
}

// ---- the rules as written: ICU expressions applied one after another -------------------

const std::pair<const char*, const char*> kRuleDefinitions[] = {
    {"PEM_PRIVATE_KEY", R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----)"},
    {"ANTHROPIC_KEY", R"(\bsk-ant-[A-Za-z0-9_-]{16,}\b)"},
    {"STRIPE_KEY", R"(\bsk_(?:live|test)_[A-Za-z0-9]{16,}\b)"},
    {"OPENAI_KEY", R"(\bsk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{20,}\b)"},
    {"GITHUB_TOKEN", R"(\b(?:github_pat_[A-Za-z0-9_]{20,}|gh[pousr]_[A-Za-z0-9]{20,})\b)"},
    {"AWS_ACCESS_KEY", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)"},
    {"DATABASE_URL",
     R"((?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|redis|rediss|amqp|amqps)://[^\s:@/"'<>]+:[^\s@/"'<>]+@[^\s"'<>]+)"},
    {"JWT_TOKEN", R"(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{10,}\b)"},
};

std::string definitionPreview(std::string shown) {
    for (char& c : shown)
        if (c == '\n') c = ' ';
    int64_t n = zavri::Text::characterCount(shown);
    if (n > 10) {
        int64_t k = n <= 23 ? 4 : std::min<int64_t>(n / 6, 6);
        return zavri::Text::prefixCharacters(shown, k) + "..." + zavri::Text::TestHooks::suffixCharacters(shown, 3);
    }
    return zavri::Text::prefixCharacters(shown, 3) + "***";
}

SecretScanResult scanByDefinition(const std::string& text) {
    SecretScanResult result;
    if (text.empty()) return result;
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
    for (const auto& [type, expression] : kRuleDefinitions) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, status));
        if (U_FAILURE(status)) {
            ADD_FAILURE() << "does not compile: " << expression;
            continue;
        }
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
        std::vector<std::pair<int32_t, int32_t>> matches;
        while (matcher->find(status) && U_SUCCESS(status))
            matches.emplace_back(matcher->start(status), matcher->end(status));
        for (auto [b, e] : matches) {
            std::string matched;
            current.tempSubStringBetween(b, e).toUTF8String(matched);
            result.findings.push_back({type, definitionPreview(matched)});
        }
        for (auto it = matches.rbegin(); it != matches.rend(); ++it)
            current.replace(it->first, it->second - it->first, icu::UnicodeString::fromUTF8(marker(type)));
    }
    result.clean = result.findings.empty();
    current.toUTF8String(result.redacted);
    return result;
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// ---- behaviour ----------------------------------------------------------------------

struct ScanCase {
    const char* name;
    std::string input;
    std::vector<std::string> types;
    std::string redacted;
};

class SecretGuardCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SecretGuardCases, FindsAndRedactsExactlyTheCredentials) {
    const ScanCase& c = GetParam();
    SecretScanResult r = SecretGuard::scan(c.input);
    EXPECT_EQ(types(r), c.types);
    EXPECT_EQ(r.redacted, c.redacted);
    EXPECT_EQ(r.clean, c.types.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecretGuardCases,
    ::testing::Values(
        ScanCase{"Empty", "", {}, ""},
        ScanCase{"Clean",
                 "int main() { return 0; } // sk- AKIA eyJ postgres:// -----BEGIN",
                 {},
                 "int main() { return 0; } // sk- AKIA eyJ postgres:// -----BEGIN"},
        ScanCase{"TwoAwsKeysInOrder",
                 "a=" + kAws1 + "\nb=" + kAws2,
                 {"AWS_ACCESS_KEY", "AWS_ACCESS_KEY"},
                 "a=" + marker("AWS_ACCESS_KEY") + "\nb=" + marker("AWS_ACCESS_KEY")},
        ScanCase{"JwtBeforeAwsListsAwsFirst",
                 "token " + kJwt + " key " + kAws1,
                 {"AWS_ACCESS_KEY", "JWT_TOKEN"},
                 "token " + marker("JWT_TOKEN") + " key " + marker("AWS_ACCESS_KEY")},
        ScanCase{"AnthropicReportedOnce",
                 "ANTHROPIC_API_KEY=" + kAnthropic,
                 {"ANTHROPIC_KEY"},
                 "ANTHROPIC_API_KEY=" + marker("ANTHROPIC_KEY")},
        ScanCase{"StripeOpenAIGitHub",
                 kStripe24 + " " + kOpenAI30 + " " + kGitHub + " " + kGitHubFine,
                 {"STRIPE_KEY", "OPENAI_KEY", "GITHUB_TOKEN", "GITHUB_TOKEN"},
                 marker("STRIPE_KEY") + " " + marker("OPENAI_KEY") + " " + marker("GITHUB_TOKEN") + " " +
                     marker("GITHUB_TOKEN")},
        ScanCase{"PemBlockIsOneMarker",
                 "key:\n" + kPem + "\nafter",
                 {"PEM_PRIVATE_KEY"},
                 "key:\n" + marker("PEM_PRIVATE_KEY") + "\nafter"},
        ScanCase{"PemBlocksTakeTheNearestEnd",
                 kPem + "\nmiddle\n" + kPem,
                 {"PEM_PRIVATE_KEY", "PEM_PRIVATE_KEY"},
                 marker("PEM_PRIVATE_KEY") + "\nmiddle\n" + marker("PEM_PRIVATE_KEY")},
        ScanCase{"PemPublicKeyAndCertificateKept",
                 "-----BEGIN PUBLIC KEY-----\nMFkwEwYH\n-----END PUBLIC KEY-----\n"
                 "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
                 {},
                 "-----BEGIN PUBLIC KEY-----\nMFkwEwYH\n-----END PUBLIC KEY-----\n"
                 "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
        ScanCase{"PemBeginWithoutEndKept", "-----BEGIN PRIVATE KEY-----\nabc", {}, "-----BEGIN PRIVATE KEY-----\nabc"},
        ScanCase{"UrlWithoutPasswordKept",
                 "postgres://admin@db.internal:5432/app",
                 {},
                 "postgres://admin@db.internal:5432/app"},
        ScanCase{"UrlWithCapitalSchemeKept", "POSTGRES://admin:pw@db/app", {}, "POSTGRES://admin:pw@db/app"},
        ScanCase{"QuotedUrlKeepsClosingQuote",
                 "DB = \"postgresql://admin:s3cr:et@db:5432/app?ssl=1\";",
                 {"DATABASE_URL"},
                 "DB = \"" + marker("DATABASE_URL") + "\";"},
        ScanCase{"CommaAndParenthesisBelongToUrl",
                 "connect(redis://u:pw@cache:6379/0), next",
                 {"DATABASE_URL"},
                 "connect(" + marker("DATABASE_URL") + " next"},
        ScanCase{"LettersBeforeSchemeStay",
                 "xmongodb+srv://u:pw@cluster0.example.net/db",
                 {"DATABASE_URL"},
                 "x" + marker("DATABASE_URL")},
        ScanCase{"KeyFollowedByLetterOrDigitKept",
                 kAws1 + "X " + kAws1 + "7 " + kAws1 + "\xC3\xA9",
                 {},
                 kAws1 + "X " + kAws1 + "7 " + kAws1 + "\xC3\xA9"},
        ScanCase{"KeyFollowedByCombiningMarkKept", kAws1 + "\xCC\x81", {}, kAws1 + "\xCC\x81"},
        ScanCase{"KeyAfterLetterKept", "x" + kAws1, {}, "x" + kAws1},
        ScanCase{"KeyFollowedByHyphenFound", kAws1 + "-x", {"AWS_ACCESS_KEY"}, marker("AWS_ACCESS_KEY") + "-x"},
        ScanCase{"AstralCharactersBeforeMatch",
                 "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 id=" + kAws1 + " ok",
                 {"AWS_ACCESS_KEY"},
                 "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 id=" + marker("AWS_ACCESS_KEY") + " ok"},
        ScanCase{"GitHubTokenInsideUrlGivesTwoFindings",
                 "url=postgres://" + kGitHub + "@db.example.com/app",
                 {"GITHUB_TOKEN", "DATABASE_URL"},
                 "url=" + marker("DATABASE_URL")},
        ScanCase{"MalformedBytesPassThrough",
                 "\xFF postgres://u:pw@host\xFE\xFD tail",
                 {"DATABASE_URL"},
                 "\xFF " + marker("DATABASE_URL") + " tail"}),
    [](const ::testing::TestParamInfo<ScanCase>& testCase) { return std::string(testCase.param.name); });

TEST(SecretGuard, PreviewLengthsFollowTheMatchLength) {
    struct Row {
        std::string credential;
        std::string preview;
    };
    const Row rows[] = {
        {kAws1, "AKIA...PLE"},           // 20 characters: 4 + 3 + 3
        {kStripe24, "sk_l...rjt"},       // 24: first 4
        {kOpenAI30, "sk-pr...tuv"},      // 30: first 5
        {kAnthropic100, "sk-ant...kkk"}, // 100: first 6
        {kPem, "-----B...---"},          // a block: first 6, last 3
    };
    for (const Row& row : rows) {
        SecretScanResult r = SecretGuard::scan("v=" + row.credential + ";");
        ASSERT_EQ(r.findings.size(), 1u) << row.credential;
        EXPECT_EQ(r.findings[0].preview, row.preview);
    }
}

TEST(SecretGuard, NoFindingHoldsTheCredential) {
    const std::string credentials[] = {
        kAws1,   kAws2,       kAnthropic, kStripe24, kOpenAI30,
        kGitHub, kGitHubFine, kJwt,       kPem,      "amqps://guest:hunter2hunter2@broker.example.org:5671/vhost"};
    std::string text;
    for (const auto& c : credentials) text += "value " + c + "\n";
    SecretScanResult r = SecretGuard::scan(text);
    EXPECT_EQ(r.findings.size(), std::size(credentials));
    for (const auto& f : r.findings) {
        EXPECT_LE(zavri::Text::characterCount(f.preview), 12) << f.preview;
        for (const auto& c : credentials) EXPECT_EQ(f.preview.find(c), std::string::npos) << f.type;
    }
    for (const auto& c : credentials) EXPECT_EQ(r.redacted.find(c), std::string::npos) << c;
}

TEST(SecretGuard, PreviewOfMalformedTextIsValidUTF8) {
    SecretScanResult r = SecretGuard::scan("redis://u:pw@host/\xFF\xFE");
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_TRUE(zavri::Text::isValidUTF8(r.findings[0].preview));
}

// ---- agreement with the rules as written -------------------------------------------------

TEST(SecretGuard, HostileInputsMatchTheRuleDefinitions) {
    const std::string begin = "-----BEGIN RSA PRIVATE KEY-----\n";
    const std::string end = "-----END RSA PRIVATE KEY-----\n";
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"PemBeginsWithoutEnd", repeat(begin, 300)},
        {"PemBeginsThenOneEnd", repeat(begin, 300) + end + repeat(begin, 20)},
        {"PemEndsBeforeBegins", repeat(end, 50) + repeat(begin, 50) + end + end},
        {"UrlRunWithoutAt", "postgres://user:" + repeat("abc:", 3000)},
        {"UrlSchemesWithoutAt", repeat("postgres://u:p", 800)},
        {"UrlChainedHosts", repeat("redis://u:p@", 800)},
        {"JwtLikeSegments", repeat("eyJabcdefgh1.eyJabcdefgh2.", 600)},
        {"JwtLikeHyphens", repeat("eyJ-", 3000) + ".eyJ" + repeat("-", 50) + "." + repeat("a", 20)},
        {"AnthropicChain", repeat("sk-ant-", 2000) + "\xC3\xA9"},
        {"OpenAIChain", repeat("sk-", 3000) + repeat("a", 19) + "\xCC\x81"},
        {"GitHubChain", repeat("ghp_", 2000) + repeat("github_pat_", 500)},
        {"AwsOverlaps", repeat("AKIA", 3000) + "ASIA"},
        {"CombiningRuns", repeat("\xCC\x81", 2000) + kAws1 + repeat("\xCC\x81", 2000) + " " + kAws2},
        {"MarkersSeenByLaterRules", "postgres://" + kGitHub + "@h " + "mysql://" + kAws1 + "@h"},
    };
    for (const auto& [name, input] : inputs) {
        EXPECT_EQ(SecretGuard::scan(input), scanByDefinition(input)) << name;
    }
}

// Random texts built from credential skeletons whose gaps are filled with random
// pieces: pieces that start, continue, break and end credentials, and characters that
// word boundaries and white space treat specially (marks, format characters, non-ASCII
// letters, digits and connectors, every kind of white space).
TEST(SecretGuard, RandomTextsMatchTheRuleDefinitions) {
    const std::vector<std::string> pieces = {
        "sk-ant-",
        "sk-",
        "sk_live_",
        "sk_test_",
        "proj-",
        "svcacct-",
        "github_pat_",
        "ghp_",
        "ghs_",
        "gh",
        "AKIA",
        "ASIA",
        "eyJ",
        ".",
        "-",
        "_",
        "a",
        "Z",
        "0",
        "ABCDEFGH",
        "abcdefghij",
        "0123456789",
        "ABCDEFGHIJKLMNOP",
        kAws1,
        " ",
        "\n",
        "\r\n",
        "\t",
        ":",
        "@",
        "/",
        "://",
        "postgres",
        "postgresql",
        "redis",
        "rediss",
        "mongodb+srv",
        "amqp",
        "mysql",
        "\"",
        "'",
        "<",
        ">",
        ",",
        ")",
        "\xC3\xA9",
        "e\xCC\x81",
        "\xCC\x81",
        "\xE2\x80\x8D",
        "\xE2\x80\x8C",
        "\xC2\xAD",
        "\xC2\xA0",
        "\xC2\x85",
        "\x0B",
        "\x0C",
        "\xE2\x80\xA8",
        "\xE3\x80\x80",
        "\xE1\x9A\x80",
        "\xF0\x9F\x98\x80",
        "\xD8\x80",
        "\xD9\xA3",
        "\xE2\x80\xBF",
        "\xE0\xA4\x83",
        "\xC2\xB2",
        "-----BEGIN ",
        "-----END ",
        "RSA ",
        "PRIVATE KEY",
        "-----",
        "[REDACTED:X]",
    };
    // '~' marks a gap for random pieces, '=' a gap for a run of key characters.
    const std::vector<std::string> skeletons = {
        "~",
        "~~~",
        "postgres://~:~@~",
        "rediss://=:=@=~",
        "mongodb+srv://~:~:~@~",
        "mysql://=~@~",
        "eyJ=.eyJ=.=~",
        "~eyJ=~.eyJ=.=",
        "-----BEGIN ~PRIVATE KEY-----~-----END ~PRIVATE KEY-----",
        "-----BEGIN PRIVATE KEY-----~-----END PRIVATE KEY-----~-----END PRIVATE KEY-----",
        "~sk-ant-=~",
        "sk-proj-=~",
        "sk_test_=~",
        "~github_pat_=~",
        "ghu_=~",
        "~AKIA=~",
    };
    const std::string keyChars = "abcXYZ0189_-";
    std::mt19937 random(20240611);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    for (int round = 0; round < 6000; ++round) {
        std::string input;
        for (size_t fragment = 1 + below(4); fragment > 0; --fragment) {
            for (char c : skeletons[below(skeletons.size())]) {
                if (c == '~') {
                    for (size_t i = below(4); i > 0; --i) input += pieces[below(pieces.size())];
                } else if (c == '=') {
                    for (size_t i = 6 + below(20); i > 0; --i) input += keyChars[below(keyChars.size())];
                } else {
                    input += c;
                }
            }
        }
        SecretScanResult expected = scanByDefinition(input);
        ASSERT_EQ(SecretGuard::scan(input), expected) << "input: " << input;
    }
}

TEST(SecretGuard, ConstructedCredentialsMatchTheRuleDefinitions) {
    // Credentials at their minimum lengths and one short, with every neighbour class.
    const std::vector<std::string> bodies = {
        "sk-ant-" + repeat("a", 16),
        "sk-ant-" + repeat("a", 15),
        "sk_test_" + repeat("B", 16),
        "sk_live_" + repeat("9", 15),
        "sk-" + repeat("x", 20),
        "sk-svcacct-" + repeat("y", 19),
        "github_pat_" + repeat("_", 20),
        "gho_" + repeat("1", 20),
        "ghr_" + repeat("1", 19),
        "eyJ" + repeat("a", 8) + ".eyJ" + repeat("b", 8) + "." + repeat("c", 10),
        "eyJ" + repeat("a", 7) + ".eyJ" + repeat("b", 8) + "." + repeat("c", 10),
        "eyJ" + repeat("a", 8) + ".eyJ" + repeat("b", 8) + "." + repeat("c", 9),
        "amqp://u:p@h",
        "mariadb://:p@h",
        "mysql://u:@h",
        "mysql://u:p@",
    };
    const std::vector<std::string> neighbours = {"",
                                                 " ",
                                                 "x",
                                                 "_",
                                                 "-",
                                                 ".",
                                                 "\xC3\xA9",
                                                 "\xCC\x81",
                                                 "\xC2\xAD",
                                                 "\xD9\xA3",
                                                 "\xE2\x80\xBF",
                                                 "\xF0\x9F\x98\x80"};
    for (const auto& body : bodies)
        for (const auto& before : neighbours)
            for (const auto& after : neighbours) {
                std::string input = before + body + after;
                ASSERT_EQ(SecretGuard::scan(input), scanByDefinition(input)) << "input: " << input;
            }
}

} // namespace
