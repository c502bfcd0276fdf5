#include "DirozIzoz/SecretGuard.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "DirozIzoz/TextMeasure.hpp"

// Each detection rule is defined by an ICU regular expression (compiled without
// options: case-sensitive, ICU's simple word boundaries, positions in UTF-16 code
// units, leftmost non-overlapping matches). The rules are listed here with their
// expressions; each is implemented by a dedicated scanner over the UTF-8 text that
// yields exactly the matches of its expression, in time linear in the text length.
// A backtracking regex engine does not: a lazy PEM body re-scans the rest of the text
// for every begin line without an end line, and the greedy token bodies re-scan a run
// for every prefix inside it. The scanners keep every byte outside a match as it is,
// so the byte spans replaced here are the same text the UTF-16 positions designate.
//
//  1 PEM_PRIVATE_KEY  -----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----
//  2 ANTHROPIC_KEY    \bsk-ant-[A-Za-z0-9_-]{16,}\b
//  3 STRIPE_KEY       \bsk_(?:live|test)_[A-Za-z0-9]{16,}\b
//  4 OPENAI_KEY       \bsk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{20,}\b
//  5 GITHUB_TOKEN     \b(?:github_pat_[A-Za-z0-9_]{20,}|gh[pousr]_[A-Za-z0-9]{20,})\b
//  6 AWS_ACCESS_KEY   \b(?:AKIA|ASIA)[A-Z0-9]{16}\b
//  7 DATABASE_URL     (?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|redis|rediss|amqp|amqps)://[^\s:@/"'<>]+:[^\s@/"'<>]+@[^\s"'<>]+
//  8 JWT_TOKEN        \beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{10,}\b

namespace zavri::SecretGuard {

namespace {

constexpr size_t kNpos = std::string_view::npos;

struct Span {
    size_t begin;
    size_t end;
};

// ---- characters -------------------------------------------------------------------
// Malformed UTF-8 reads as U+FFFD, one code point per maximal ill-formed piece.

struct CodePoint {
    UChar32 value;
    size_t length;
};

CodePoint codePointAt(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + i);
    int32_t length = static_cast<int32_t>(std::min<size_t>(4, s.size() - i));
    int32_t k = 0;
    UChar32 value;
    U8_NEXT_OR_FFFD(p, k, length, value);
    return {value, static_cast<size_t>(k)};
}

CodePoint codePointBefore(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i - 1]);
    if (c < 0x80) return {c, 1};
    size_t base = i >= 4 ? i - 4 : 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + base);
    int32_t k = static_cast<int32_t>(i - base);
    UChar32 value;
    U8_PREV_OR_FFFD(p, 0, k, value);
    return {value, i - base - static_cast<size_t>(k)};
}

// Characters a word boundary looks through: grapheme extenders and format characters.
bool isExtendOrFormat(UChar32 c) {
    if (c < 0x80) return false;
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// Word characters of ICU's default word boundary: letters (alphabetic), marks, decimal
// digits, connector punctuation, ZWNJ and ZWJ.
bool isWordChar(UChar32 c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isWhiteSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// ICU's `\b` at position pos: never just before an extender or format character;
// otherwise a boundary when exactly one of the character at pos (none at the end) and
// the nearest preceding character that is not an extender or format character (none
// at the start) is a word character.
bool isWordBoundary(std::string_view s, size_t pos) {
    bool here = false;
    if (pos < s.size()) {
        UChar32 c = codePointAt(s, pos).value;
        if (isExtendOrFormat(c)) return false;
        here = isWordChar(c);
    }
    bool before = false;
    for (size_t i = pos; i > 0;) {
        CodePoint prev = codePointBefore(s, i);
        i -= prev.length;
        if (!isExtendOrFormat(prev.value)) {
            before = isWordChar(prev.value);
            break;
        }
    }
    return here != before;
}

// ---- runs ---------------------------------------------------------------------------

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isKeyChar(unsigned char c) { return isAlnum(c) || c == '_' || c == '-'; } // [A-Za-z0-9_-]
bool isWordAscii(unsigned char c) { return isAlnum(c) || c == '_'; }           // [A-Za-z0-9_]
bool isUpperAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isPemLabelChar(unsigned char c) { return isUpperAlnum(c) || c == ' '; } // [A-Z0-9 ]

// End of the run of bytes of an ASCII class starting at `from`.
template <class Pred>
size_t asciiRunEnd(std::string_view s, size_t from, Pred inClass) {
    while (from < s.size() && inClass(static_cast<unsigned char>(s[from]))) ++from;
    return from;
}

// End of the run of code points outside the excluded ones, starting at `from`.
template <class Pred>
size_t codePointRunEnd(std::string_view s, size_t from, Pred excluded) {
    while (from < s.size()) {
        CodePoint c = codePointAt(s, from);
        if (excluded(c.value)) break;
        from += c.length;
    }
    return from;
}

// Remembers the last run found, so that candidates starting inside a run already
// scanned reuse its end instead of scanning it again.
struct RunCache {
    size_t from = kNpos;
    size_t end = 0;

    template <class Scan>
    size_t get(size_t start, Scan scan) {
        if (from != kNpos && start >= from && start <= end) return end;
        from = start;
        end = scan(start);
        return end;
    }
};

// A greedy body of class characters ending at the run end `r`, followed by `\b`:
// the match ends at the largest position in [lowest, r] that is a word boundary.
// Remembers the answer for the last run end (candidates arrive in increasing order).
struct GreedyTail {
    size_t runEnd = kNpos;
    size_t found = kNpos;
    size_t scannedDownTo = kNpos;

    size_t end(std::string_view s, size_t lowest, size_t r) {
        if (lowest > r) return kNpos;
        if (runEnd != r || (found == kNpos && lowest < scannedDownTo)) {
            runEnd = r;
            found = kNpos;
            scannedDownTo = lowest;
            for (size_t e = r + 1; e-- > lowest;) {
                if (isWordBoundary(s, e)) {
                    found = e;
                    break;
                }
            }
        }
        return (found != kNpos && found >= lowest) ? found : kNpos;
    }
};

bool hasAt(std::string_view s, size_t i, std::string_view literal) {
    return i <= s.size() && s.substr(i).starts_with(literal);
}

// Leftmost, non-overlapping matches of a rule whose candidates begin with `head`;
// `tryAt(p)` gives the end of the match starting at p, or npos. Matches are appended
// to `spans`.
template <class TryAt>
void scanCandidates(std::string_view s, std::string_view head, std::vector<Span>& spans, TryAt tryAt) {
    size_t pos = 0;
    for (size_t p; (p = s.find(head, pos)) != kNpos;) {
        size_t e = tryAt(p);
        if (e != kNpos) {
            spans.push_back({p, e});
            pos = e;
        } else {
            pos = p + 1;
        }
    }
}

// ---- rules ----------------------------------------------------------------------------

// Length of a PEM boundary ("-----BEGIN " or "-----END " given as `opener`, a label of
// capitals, digits and spaces ending in "PRIVATE KEY", then "-----") at p, or 0.
size_t pemBoundaryLength(std::string_view s, size_t p, std::string_view opener) {
    static constexpr std::string_view kTail = "PRIVATE KEY";
    if (!hasAt(s, p, opener)) return 0;
    size_t labelStart = p + opener.size();
    size_t labelEnd = asciiRunEnd(s, labelStart, isPemLabelChar);
    if (labelEnd - labelStart < kTail.size()) return 0;
    if (s.substr(labelEnd - kTail.size(), kTail.size()) != kTail) return 0;
    if (!hasAt(s, labelEnd, "-----")) return 0;
    return labelEnd + 5 - p;
}

// Each begin boundary pairs with the nearest end boundary starting at or after its own
// end. End boundaries are collected once; a begin with none after it ends the rule, as
// no later begin can have one either.
void findPemPrivateKeys(std::string_view s, std::vector<Span>& spans) {
    std::vector<Span> ends;
    for (size_t q = 0; (q = s.find("-----END ", q)) != kNpos; ++q) {
        if (size_t len = pemBoundaryLength(s, q, "-----END ")) ends.push_back({q, q + len});
    }
    if (ends.empty()) return;
    size_t next = 0;
    size_t pos = 0;
    for (size_t p; (p = s.find("-----BEGIN ", pos)) != kNpos;) {
        size_t len = pemBoundaryLength(s, p, "-----BEGIN ");
        if (len == 0) {
            pos = p + 1;
            continue;
        }
        size_t bodyStart = p + len;
        while (next < ends.size() && ends[next].begin < bodyStart) ++next;
        if (next == ends.size()) break;
        spans.push_back({p, ends[next].end});
        pos = ends[next].end;
    }
}

void findAnthropicKeys(std::string_view s, std::vector<Span>& spans) {
    RunCache run;
    GreedyTail tail;
    scanCandidates(s, "sk-ant-", spans, [&](size_t p) {
        if (!isWordBoundary(s, p)) return kNpos;
        size_t r = run.get(p + 7, [&](size_t f) { return asciiRunEnd(s, f, isKeyChar); });
        return tail.end(s, p + 7 + 16, r);
    });
}

void findStripeKeys(std::string_view s, std::vector<Span>& spans) {
    RunCache run;
    GreedyTail tail;
    scanCandidates(s, "sk_", spans, [&](size_t p) {
        if (!hasAt(s, p + 3, "live_") && !hasAt(s, p + 3, "test_")) return kNpos;
        if (!isWordBoundary(s, p)) return kNpos;
        size_t r = run.get(p + 8, [&](size_t f) { return asciiRunEnd(s, f, isAlnum); });
        return tail.end(s, p + 8 + 16, r);
    });
}

// The optional sub-prefixes consist of key characters, so with or without them the
// body reaches the same run end; the shortest accepted match is "sk-" and 20 more.
void findOpenAIKeys(std::string_view s, std::vector<Span>& spans) {
    RunCache run;
    GreedyTail tail;
    scanCandidates(s, "sk-", spans, [&](size_t p) {
        if (!isWordBoundary(s, p)) return kNpos;
        size_t r = run.get(p + 3, [&](size_t f) { return asciiRunEnd(s, f, isKeyChar); });
        return tail.end(s, p + 3 + 20, r);
    });
}

void findGitHubTokens(std::string_view s, std::vector<Span>& spans) {
    RunCache fineRun, classicRun;
    GreedyTail fineTail, classicTail;
    scanCandidates(s, "g", spans, [&](size_t p) {
        if (hasAt(s, p, "github_pat_")) {
            if (!isWordBoundary(s, p)) return kNpos;
            size_t r = fineRun.get(p + 11, [&](size_t f) { return asciiRunEnd(s, f, isWordAscii); });
            return fineTail.end(s, p + 11 + 20, r);
        }
        if (p + 3 < s.size() && s[p + 1] == 'h' && std::string_view("pousr").find(s[p + 2]) != kNpos &&
            s[p + 3] == '_') {
            if (!isWordBoundary(s, p)) return kNpos;
            size_t r = classicRun.get(p + 4, [&](size_t f) { return asciiRunEnd(s, f, isAlnum); });
            return classicTail.end(s, p + 4 + 20, r);
        }
        return kNpos;
    });
}

void findAWSAccessKeys(std::string_view s, std::vector<Span>& spans) {
    scanCandidates(s, "A", spans, [&](size_t p) {
        if (!hasAt(s, p, "AKIA") && !hasAt(s, p, "ASIA")) return kNpos;
        if (p + 20 > s.size()) return kNpos;
        for (size_t i = p + 4; i < p + 20; ++i)
            if (!isUpperAlnum(static_cast<unsigned char>(s[i]))) return kNpos;
        if (!isWordBoundary(s, p) || !isWordBoundary(s, p + 20)) return kNpos;
        return p + 20;
    });
}

// Scheme, "://", user (no white space : @ / " ' < >), ":", password (colon allowed),
// "@", host and the rest (no white space " ' < >). Each part stops at a character its
// successor needs and cannot contain, so every part is a whole run.
void findDatabaseURLs(std::string_view s, std::vector<Span>& spans) {
    static constexpr std::string_view kSchemes[] = {"postgresql", "postgres", "mysql", "mariadb", "mongodb+srv",
                                                    "mongodb",    "rediss",   "redis", "amqps",   "amqp"};
    auto quoteOrAngle = [](UChar32 c) { return c == '"' || c == '\'' || c == '<' || c == '>'; };
    auto notUser = [&](UChar32 c) { return isWhiteSpace(c) || quoteOrAngle(c) || c == ':' || c == '@' || c == '/'; };
    auto notPassword = [&](UChar32 c) { return isWhiteSpace(c) || quoteOrAngle(c) || c == '@' || c == '/'; };
    auto notHost = [&](UChar32 c) { return isWhiteSpace(c) || quoteOrAngle(c); };

    size_t pos = 0;
    for (size_t c = pos; (c = s.find("://", c)) != kNpos; ++c) {
        // At most one scheme ends at a given "://"; it must start at or after `pos`.
        size_t p = kNpos;
        for (std::string_view scheme : kSchemes) {
            if (c >= pos + scheme.size() && s.substr(c - scheme.size(), scheme.size()) == scheme) {
                p = c - scheme.size();
                break;
            }
        }
        if (p == kNpos) continue;
        size_t userStart = c + 3;
        size_t userEnd = codePointRunEnd(s, userStart, notUser);
        if (userEnd == userStart || userEnd >= s.size() || s[userEnd] != ':') continue;
        size_t passwordStart = userEnd + 1;
        size_t passwordEnd = codePointRunEnd(s, passwordStart, notPassword);
        if (passwordEnd == passwordStart || passwordEnd >= s.size() || s[passwordEnd] != '@') continue;
        size_t hostStart = passwordEnd + 1;
        size_t hostEnd = codePointRunEnd(s, hostStart, notHost);
        if (hostEnd == hostStart) continue;
        spans.push_back({p, hostEnd});
        pos = hostEnd;
        c = hostEnd - 1;
    }
}

// The first two segments cannot contain the dot that follows them, so each is a whole
// run; the third is a greedy body ending at a word boundary.
void findJWTs(std::string_view s, std::vector<Span>& spans) {
    RunCache first, second, third;
    GreedyTail tail;
    auto keyRun = [&](size_t f) { return asciiRunEnd(s, f, isKeyChar); };
    scanCandidates(s, "eyJ", spans, [&](size_t p) {
        if (!isWordBoundary(s, p)) return kNpos;
        size_t r1 = first.get(p + 3, keyRun);
        if (r1 - (p + 3) < 8 || !hasAt(s, r1, ".eyJ")) return kNpos;
        size_t r2 = second.get(r1 + 4, keyRun);
        if (r2 - (r1 + 4) < 8 || !hasAt(s, r2, ".")) return kNpos;
        size_t r3 = third.get(r2 + 1, keyRun);
        return tail.end(s, r2 + 1 + 10, r3);
    });
}

struct Rule {
    std::string_view type;
    void (*find)(std::string_view, std::vector<Span>&);
};

constexpr Rule kRules[] = {
    {"PEM_PRIVATE_KEY", findPemPrivateKeys}, {"ANTHROPIC_KEY", findAnthropicKeys},
    {"STRIPE_KEY", findStripeKeys},          {"OPENAI_KEY", findOpenAIKeys},
    {"GITHUB_TOKEN", findGitHubTokens},      {"AWS_ACCESS_KEY", findAWSAccessKeys},
    {"DATABASE_URL", findDatabaseURLs},      {"JWT_TOKEN", findJWTs},
};

// The first few and last three characters of a match, never more than nine of its
// characters. Line feeds show as spaces. A match holding malformed UTF-8 is shown with
// U+FFFD in its place, so that a preview is always valid text.
std::string maskPreview(std::string_view matched) {
    std::string shown;
    bool ascii = Text::isASCII(matched);
    if (ascii || Text::isValidUTF8(matched)) {
        shown.assign(matched);
    } else {
        icu::UnicodeString::fromUTF8(icu::StringPiece(matched.data(), static_cast<int32_t>(matched.size())))
            .toUTF8String(shown);
    }
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    // Once line feeds are spaces, ASCII text has one character per byte (CR LF is the
    // only ASCII pair that forms one character).
    std::vector<size_t> bounds;
    if (!ascii) bounds = Text::characterBoundaries(shown);
    size_t n = ascii ? shown.size() : bounds.size() - 1;
    auto offset = [&](size_t characters) { return ascii ? characters : bounds[characters]; };
    std::string preview;
    if (n > 10) {
        size_t k = n <= 23 ? 4 : std::min<size_t>(n / 6, 6);
        preview.append(shown, 0, offset(k)).append("...").append(shown, offset(n - 3));
    } else {
        preview.append(shown, 0, offset(std::min<size_t>(3, n))).append("***");
    }
    return preview;
}

} // namespace

SecretScanResult scan(std::string_view text) {
    SecretScanResult result;
    // The matches of one rule. Kept by the thread from scan to scan: a large text with
    // many matches would otherwise take fresh memory for them on every call, and on
    // some systems first touching fresh pages costs more than the scan itself.
    thread_local std::vector<Span> spans;
    // The text is copied only once a rule has matched.
    std::string owned;
    bool rewritten = false;
    std::string_view current = text;
    for (const Rule& rule : kRules) {
        if (current.empty()) break;
        spans.clear();
        rule.find(current, spans);
        if (spans.empty()) continue;
        // Rebuilding front to back gives the same text as replacing the matches from
        // the last to the first.
        const size_t markerSize = std::string_view("[REDACTED:]").size() + rule.type.size();
        size_t nextSize = current.size();
        for (const Span& span : spans) nextSize = nextSize - (span.end - span.begin) + markerSize;
        std::string next;
        next.reserve(nextSize);
        result.findings.reserve(result.findings.size() + spans.size());
        size_t copied = 0;
        for (const Span& span : spans) {
            result.findings.push_back(
                SecretFinding{std::string(rule.type), maskPreview(current.substr(span.begin, span.end - span.begin))});
            next.append(current.data() + copied, span.begin - copied);
            next += "[REDACTED:";
            next += rule.type;
            next += ']';
            copied = span.end;
        }
        next.append(current.data() + copied, current.size() - copied);
        owned = std::move(next);
        current = owned;
        rewritten = true;
    }
    result.clean = result.findings.empty();
    result.redacted = rewritten ? std::move(owned) : std::string(text);
    return result;
}

} // namespace zavri::SecretGuard
