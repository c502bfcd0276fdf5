// JSON values, JSON-RPC records and the method dispatch of MCPHandler (no tool runs
// here, so the handler needs no store).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/MCPProtocol.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {
namespace {

using nlohmann::json;

// Two steps decide the result: nlohmann's parser first makes a signed, unsigned or floating
// number, then fromJSON picks the kind. Text that is not JSON throws the parser's own exception
// instead of DecodingError, so tests that expect DecodingError must pass well-formed JSON.
JSONValue read(const std::string& text) { return JSONValue::fromJSON(json::parse(text)); }

// ---------------------------------------------------------------------------
// JSONValue

TEST(JSONValueTest, ReadingPicksTheFirstFormThatFits) {
    struct Case {
        const char* text;
        JSONValue::Kind kind;
    };
    // The number rows sit on the borders between the parser's types. It reads 5 as unsigned and -5
    // as signed, and both must become integer. 9223372036854775808 is 2^63: it still fits the
    // parser's unsigned type, so fromJSON has to move it to floating itself. 18446744073709551616
    // is 2^64, which the parser already delivers as a double.
    const Case cases[] = {
        {"null", JSONValue::Kind::null},
        {"true", JSONValue::Kind::boolean},
        {"5", JSONValue::Kind::integer},
        {"-5", JSONValue::Kind::integer},
        {"9223372036854775807", JSONValue::Kind::integer},
        {"-9223372036854775808", JSONValue::Kind::integer},
        {"9223372036854775808", JSONValue::Kind::floating}, // beyond 64-bit signed
        {"18446744073709551616", JSONValue::Kind::floating},
        {"2.5", JSONValue::Kind::floating},
        {"\"5\"", JSONValue::Kind::string},
        {"[1, \"a\"]", JSONValue::Kind::array},
        {"{\"a\": {\"b\": [null]}}", JSONValue::Kind::object},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.text).kind(), c.kind) << c.text;
    }
    // The loop compares kinds only, so these lines check that the payload arrives too.
    EXPECT_EQ(read("5"), JSONValue(5));
    EXPECT_EQ(read("2.5"), JSONValue(2.5));
    // The largest signed value must not pass through a double on the way: it would round up to
    // 2^63 and no longer fit.
    EXPECT_EQ(read("9223372036854775807").intValue(), std::numeric_limits<int64_t>::max());
}

TEST(JSONValueTest, ValuesThatHaveNoJSONFormAreRefused) {
    // A try block is used instead of EXPECT_THROW because the message text is checked as well;
    // FAIL covers the case where nothing is thrown.
    try {
        JSONValue::fromJSON(json(json::value_t::discarded));
        FAIL() << "expected a decoding failure";
    } catch (const RidovUVOZ::DecodingError& e) {
        EXPECT_STREQ(e.what(), "Unsupported JSON value");
    }
    // Binary values never come out of JSON text. They exist only when code builds them, so
    // fromJSON must refuse them itself instead of relying on the parser.
    EXPECT_THROW(JSONValue::fromJSON(json::binary({1, 2})), RidovUVOZ::DecodingError);
}

TEST(JSONValueTest, NestingIsReadTo512LevelsAndRefusedBeyond) {
    // Builds a run of openers, the inner text and an equal run of closers, so the result is
    // balanced and the nesting limit is the sole reason for a refusal.
    auto nested = [](int levels, char open, const std::string& inner, char close) {
        return std::string(levels, open) + inner + std::string(levels, close);
    };
    // Arrays and objects count alike, mixed or not.
    std::string objects;
    // The 511 objects plus the inner "[]" make exactly 512 levels, the deepest form accepted;
    // "[[]]" adds one more and is refused. The closing runs below must keep the same count as this
    // loop, or the parser would reject the text first.
    for (int i = 0; i < 511; ++i) objects += "{\"k\":";
    EXPECT_EQ(read(objects + "[]" + std::string(511, '}')).kind(), JSONValue::Kind::object);
    EXPECT_THROW(read(objects + "[[]]" + std::string(511, '}')), RidovUVOZ::DecodingError);
    EXPECT_EQ(read(nested(512, '[', "", ']')).kind(), JSONValue::Kind::array);
    EXPECT_THROW(read(nested(513, '[', "", ']')), RidovUVOZ::DecodingError);
    // Far beyond the limit: refused, not a crash.
    EXPECT_THROW(read(nested(200000, '[', "", ']')), RidovUVOZ::DecodingError);
}

TEST(JSONValueTest, IntValueTruncatesFiniteDoublesThatFit) {
    struct Case {
        JSONValue value;
        std::optional<int64_t> expected;
    };
    // Fractions are cut toward zero, so -2.9 gives -2 and -0.5 gives 0. The range is lopsided:
    // -2^63 is a valid int64 while +2^63 is not. The int64 maximum converted to double rounds up
    // to 2^63, so an upper check written with "<=" would let that value in, and casting it is
    // undefined behaviour. Strings, booleans and null are not converted at all.
    const Case cases[] = {
        {JSONValue(7), 7},
        {JSONValue(2.9), 2},
        {JSONValue(-2.9), -2},
        {JSONValue(800.9), 800},
        {JSONValue(-0.5), 0},
        {JSONValue(9.2e18), static_cast<int64_t>(9.2e18)},
        {JSONValue(-9223372036854775808.0), std::numeric_limits<int64_t>::min()},
        {JSONValue(9223372036854775808.0), std::nullopt}, // 2^63 does not fit
        {JSONValue(1e30), std::nullopt},
        {JSONValue(-1e30), std::nullopt},
        {JSONValue(std::numeric_limits<double>::infinity()), std::nullopt},
        {JSONValue(std::nan("")), std::nullopt},
        {JSONValue("5"), std::nullopt},
        {JSONValue(true), std::nullopt},
        {JSONValue(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.intValue(), c.expected) << c.value.toJSON().dump();
    }
}

TEST(JSONValueTest, AccessorsAnswerOnlyForTheirOwnCase) {
    const JSONValue text("x");
    EXPECT_EQ(text.stringValue(), "x");
    // The accessors return optionals, so EXPECT_FALSE here means "no value" and not "the value
    // false".
    EXPECT_FALSE(text.boolValue());
    EXPECT_FALSE(text.arrayValue());
    EXPECT_FALSE(text.objectValue());
    EXPECT_FALSE(text.stringArrayValue());
    // An empty optional does not compare equal to false, so this shows that a stored false is
    // reported as present. The number 0 on the next line yields nothing, as there is no truthiness
    // conversion.
    EXPECT_EQ(JSONValue(false).boolValue(), false);
    EXPECT_FALSE(JSONValue(0).boolValue());
    EXPECT_FALSE(JSONValue(1).stringValue());

    const JSONValue mixed = read(R"(["a", 1, "b", null, ["c"]])");
    // Elements that are not strings are skipped without failing the whole call: the 1, the null
    // and the nested ["c"] disappear, and "c" is not pulled up from the inner array. arrayValue
    // still sees all five elements.
    EXPECT_EQ(mixed.stringArrayValue(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mixed.arrayValue()->size(), 5u);
    // An empty array gives an empty list, which differs from the absent value a non-array gives.
    EXPECT_EQ(read("[]").stringArrayValue(), std::vector<std::string>{});
    EXPECT_EQ(read(R"({"k": 1})").objectValue()->at("k"), JSONValue(1));
}

TEST(JSONValueTest, IntegerAndDoubleAreDifferentValues) {
    // nlohmann's own comparison treats 1 and 1.0 as equal; JSONValue is stricter and compares the
    // kind as well.
    EXPECT_NE(JSONValue(1), JSONValue(1.0));
    // Equal hashes for unequal values would be legal, so this asks for more than the hash contract
    // does: the kind has to influence the hash.
    EXPECT_NE(std::hash<JSONValue>{}(JSONValue(1)), std::hash<JSONValue>{}(JSONValue(1.0)));
    EXPECT_EQ(read(R"({"a": [1, "x"]})"), read(R"({"a": [1, "x"]})"));
    EXPECT_EQ(std::hash<JSONValue>{}(read(R"({"a": [1, "x"]})")), std::hash<JSONValue>{}(read(R"({"a": [1, "x"]})")));
    // Element order inside an array is part of equality.
    EXPECT_NE(read(R"({"a": [1, "x"]})"), read(R"({"a": ["x", 1]})"));
}

TEST(JSONValueTest, WritingKeepsEachCaseAndReadsBackEqual) {
    const std::string text = R"({"d":2.5,"f":false,"i":-3,"l":[1,"two",null],"n":null,"o":{"k":"v"},"s":"a/b"})";
    const JSONValue value = read(text);
    // This comparison uses nlohmann's rules, under which an integer written as a double would
    // still pass. The next line compares as JSONValue and catches such a change of kind.
    EXPECT_EQ(value.toJSON(), json::parse(text));
    EXPECT_EQ(JSONValue::fromJSON(value.toJSON()), value);
    // A double stays a double on the wire.
    EXPECT_EQ(JSONValue(1.0).toJSON().dump(), "1.0");
    EXPECT_EQ(JSONValue(nullptr).toJSON().dump(), "null");
}

// ---------------------------------------------------------------------------
// Records

TEST(MCPRecordsTest, RequestReadsNullIdAndNullParamsAsAbsent) {
    // A null id ends up the same as a missing one, which is what lets the handler treat both as a
    // message that wants no reply. The unknown member "x" is ignored.
    const auto withNulls =
        json::parse(R"({"jsonrpc":"2.0","id":null,"method":"ping","params":null,"x":1})").get<MCPRequest>();
    EXPECT_FALSE(withNulls.id);
    EXPECT_FALSE(withNulls.params);
    EXPECT_EQ(withNulls.jsonrpc, "2.0");
    const auto bare = json::parse(R"({"method":"ping"})").get<MCPRequest>();
    EXPECT_FALSE(bare.id);
    EXPECT_FALSE(bare.jsonrpc);
    // An id may be any JSON value, even an object, and params are not limited to objects at this
    // level; narrowing them is left to the method that uses them.
    const auto full = json::parse(R"({"id":{"a":[1]},"method":"m","params":[true]})").get<MCPRequest>();
    EXPECT_EQ(full.id, read(R"({"a":[1]})"));
    EXPECT_EQ(full.params, read("[true]"));
}

TEST(MCPRecordsTest, RequestsOfTheWrongFormAreRefused) {
    // The rows cover an array around a request, a bare string, a missing method, a method that is
    // a number or null, and a jsonrpc that is not a string. A null method is refused, although a
    // null id or null params merely count as absent.
    for (const char* text : {R"([{"id":1,"method":"ping"}])", R"("ping")", R"({"id":1})", R"({"id":1,"method":7})",
                             R"({"id":1,"method":null})", R"({"jsonrpc":2,"id":1,"method":"ping"})"}) {
        EXPECT_THROW(json::parse(text).get<MCPRequest>(), RidovUVOZ::DecodingError) << text;
    }
}

TEST(MCPRecordsTest, RequestIsWrittenWithoutItsAbsentFields) {
    MCPRequest request;
    request.method = "ping";
    EXPECT_EQ(json(request), json::parse(R"({"method":"ping"})"));
    request.id = JSONValue(3);
    request.jsonrpc = "2.0";
    // An empty object is a present value and must be written as {}. Only an unset optional leaves
    // its key out.
    request.params = JSONValue(JSONValue::Object{});
    EXPECT_EQ(json(request), json::parse(R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{}})"));
}

TEST(MCPRecordsTest, ResponseCarriesExactlyOneOfResultAndError) {
    // The type of the second constructor argument selects the form: a JSONValue becomes the
    // result, an MCPErrorPayload becomes the error.
    const json ok = MCPResponse(JSONValue("a"), JSONValue(JSONValue::Object{}));
    EXPECT_EQ(ok, json::parse(R"({"jsonrpc":"2.0","id":"a","result":{}})"));
    // A response keeps a null id on the wire, unlike a request, which leaves an absent id out.
    // JSON-RPC needs this when the id of the failing request could not be read.
    const json failed = MCPResponse(JSONValue(nullptr), MCPErrorPayload(-32700, "Parse error: x"));
    EXPECT_EQ(failed, json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: x"}})"));

    const auto back = failed.get<MCPResponse>();
    EXPECT_TRUE(back.id.isNull());
    EXPECT_FALSE(back.result);
    EXPECT_EQ(back.error, MCPErrorPayload(-32700, "Parse error: x"));
    // Both members of an error payload are required, so each line leaves out the other one.
    EXPECT_THROW(json::parse(R"({"code":1})").get<MCPErrorPayload>(), RidovUVOZ::DecodingError);
    EXPECT_THROW(json::parse(R"({"message":"m"})").get<MCPErrorPayload>(), RidovUVOZ::DecodingError);
}

// ---------------------------------------------------------------------------
// Dispatch

class MCPDispatchTest : public ::testing::Test {
protected:
    // The null store works because each message in this fixture is answered, refused or ignored
    // before a tool would use the store. A test that lets a tool run belongs in a fixture with a
    // real store.
    MCPHandler handler{nullptr, 7370, "stdio-mcp"};

    // Passes the message through handleData and gives back the parsed reply, or nullopt when the
    // handler stays silent. Tests that go through it also get the framing and encoding checks
    // below on each reply.
    std::optional<json> send(std::string_view message) {
        auto reply = handler.handleData(message);
        if (!reply) return std::nullopt;
        // MCP's stdio transport separates messages by newlines, so a raw newline inside a reply
        // would split it in two.
        EXPECT_EQ(reply->find('\n'), std::string::npos);
        EXPECT_TRUE(Text::isValidUTF8(*reply));
        return json::parse(*reply);
    }

    static void expectError(const std::optional<json>& reply, const json& id, int code, const std::string& message) {
        // ASSERT_TRUE leaves only this helper, not the calling test, but it does keep the lines
        // below from dereferencing an empty optional.
        ASSERT_TRUE(reply);
        // Three members are jsonrpc, id and error, so the size check also rules out a result next
        // to the error.
        EXPECT_EQ(reply->size(), 3u) << reply->dump();
        EXPECT_EQ(reply->at("jsonrpc"), "2.0");
        EXPECT_EQ(reply->at("id"), id);
        EXPECT_EQ(reply->at("error").at("code"), code);
        EXPECT_EQ(reply->at("error").at("message"), message) << reply->dump();
    }

    static void expectParseError(const std::optional<json>& reply) {
        ASSERT_TRUE(reply);
        // The id is null even where the broken message contained a readable one, since the request
        // as a whole was never accepted.
        EXPECT_EQ(reply->at("id"), nullptr);
        EXPECT_EQ(reply->at("error").at("code"), -32700);
        // Only the prefix is compared because the rest of the text depends on what went wrong.
        EXPECT_TRUE(reply->at("error").at("message").get<std::string>().starts_with("Parse error: ")) << reply->dump();
        EXPECT_FALSE(reply->contains("result"));
    }
};

TEST_F(MCPDispatchTest, InitializeAnswersTheSameFixedResultEveryTime) {
    const json expected = json::parse(R"({"jsonrpc":"2.0","id":1,"result":{
        "protocolVersion":"2024-11-05",
        "capabilities":{"tools":{"listChanged":false}},
        "serverInfo":{"name":"zavri-mac","version":"1.0.0"}}})");
    // The client offers another protocol version and a capability of its own; neither may change
    // the answer. Sending the message twice shows that a first initialize leaves no state that
    // alters the second.
    const char* message =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01","capabilities":{"x":1}}})";
    EXPECT_EQ(send(message), expected);
    EXPECT_EQ(send(message), expected);
}

TEST_F(MCPDispatchTest, PingIsAnsweredBeforeAnyInitialize) {
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
              json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
}

TEST_F(MCPDispatchTest, ToolsListReturnsTheFiveDefinitionsExactly) {
    // The raw string needs the J delimiter because descriptions such as "(default 1200)" contain a
    // parenthesis followed by a quote, which would end a plain raw string. Both sides are compared
    // as parsed JSON, so the order of object members is free, while the order of the tools and of
    // each "required" list counts.
    const json expected = json::parse(R"J([
      {"name":"zavri_query",
       "description":"Run hybrid retrieval (FTS5 BM25 + character-trigram vectors + Personalized PageRank + RRF) over persistent repository and decision memory within a strict token budget.",
       "inputSchema":{"type":"object","properties":{
          "query":{"type":"string","description":"Natural-language or symbol query"},
          "max_tokens":{"type":"integer","description":"Strict maximum token budget (default 1200)"},
          "include_superseded":{"type":"boolean","description":"Include superseded decisions (default false)"},
          "repo_id":{"type":"string","description":"Optional repository ID filter"},
          "agent":{"type":"string","description":"Calling agent identifier"}},
        "required":["query"]}},
      {"name":"zavri_remember",
       "description":"Persist a new memory or architectural decision with automatic SecretGuard scanning and redaction.",
       "inputSchema":{"type":"object","properties":{
          "label":{"type":"string","description":"Short title or symbol label"},
          "summary":{"type":"string","description":"Concise summary for low-budget tiers"},
          "content":{"type":"string","description":"Full detailed memory content"},
          "layer":{"type":"string","description":"Memory layer: L0, L1, L2, L3, or L4 (default L4)"},
          "kind":{"type":"string","description":"Node kind: architecture, subsystem, module, symbol, or decision"},
          "repo_id":{"type":"string","description":"Repository ID (default workspace)"},
          "path":{"type":"string","description":"Associated file or doc path"},
          "status":{"type":"string","description":"Status: accepted, proposed, recorded, or superseded"},
          "citations":{"type":"array","items":{"type":"string"},"description":"Supporting file or URL citations"},
          "agent":{"type":"string","description":"Calling agent identifier"}},
        "required":["label","summary","content"]}},
      {"name":"zavri_supersede",
       "description":"Supersede an existing memory node monotonically: marks old node superseded, increments revision, and records a supersedes edge.",
       "inputSchema":{"type":"object","properties":{
          "old_id":{"type":"string","description":"ID of the node being superseded"},
          "label":{"type":"string","description":"Title for the new revision"},
          "summary":{"type":"string","description":"Concise summary for the new revision"},
          "content":{"type":"string","description":"Full content for the new revision"},
          "citations":{"type":"array","items":{"type":"string"}},
          "agent":{"type":"string"}},
        "required":["old_id","label","summary","content"]}},
      {"name":"zavri_node",
       "description":"Retrieve a specific memory node by ID.",
       "inputSchema":{"type":"object","properties":{
          "id":{"type":"string","description":"Memory node ID"}},
        "required":["id"]}},
      {"name":"zavri_stats",
       "description":"Return current Zavri memory statistics (nodes, edges, decisions, repos, queries, latency, tokens saved, secrets blocked).",
       "inputSchema":{"type":"object","properties":{
          "port":{"type":"integer","description":"Optional HTTP server port"}}}}
    ])J");
    // The cursor is ignored. The single member in the result shows that the list comes whole,
    // without a cursor for a next page.
    const auto reply = send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("result").size(), 1u);
    EXPECT_EQ(reply->at("result").at("tools"), expected);
    EXPECT_EQ(MCPHandler::toolDefinitions().size(), 5u);
    // Equal addresses show that the definitions are one shared object and are not rebuilt per
    // call.
    EXPECT_EQ(&MCPHandler::toolDefinitions(), &MCPHandler::toolDefinitions());
}

TEST_F(MCPDispatchTest, MessagesWithoutAnIdOrForNotificationsGetNoReply) {
    // Two separate rules lead to silence: a missing or null id, whatever the method, and a
    // notification method, even when it carries an id such as 5 or 6. Without an id even an
    // unknown method gets no error.
    const char* silent[] = {
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":5,"method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":6,"method":"notifications/cancelled","params":{"requestId":1}})",
        R"({"jsonrpc":"2.0","method":"ping"})",
        R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
        R"({"jsonrpc":"2.0","method":"no/such/method"})",
        // No id: no tool runs (this handler has no store, so running one would fail loudly).
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"zavri_stats"}})",
    };
    for (const char* message : silent) {
        EXPECT_FALSE(handler.handleData(message)) << message;
    }
}

TEST_F(MCPDispatchTest, UnknownMethodsWithAnIdAreNotFound) {
    expectError(send(R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})"), 9, -32601,
                "Method not found: resources/list");
    // Method names are case-sensitive.
    expectError(send(R"({"jsonrpc":"2.0","id":9,"method":"Ping"})"), 9, -32601, "Method not found: Ping");
}

TEST_F(MCPDispatchTest, UnreadableMessagesGetAParseErrorWithNullId) {
    // The first row is a batch: valid JSON, but an array, so it gets one error and not a reply per
    // element. In the row with bytes c3 28, c3 opens a two-byte UTF-8 sequence that 28 cannot
    // continue. The deep rows are balanced, well-formed JSON and fail only on the limit of 512
    // levels.
    const std::string messages[] = {
        R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
        R"({"jsonrpc":"2.0","id":1})",
        R"({"jsonrpc":"2.0","id":1,"method":42})",
        R"({"jsonrpc":2,"id":1,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)",
        R"({"jsonrpc":"2.0","id":1,"method":"ping")",
        "garbage",
        "",
        "\"just a string\"",
        // Bytes that are not UTF-8, inside and outside a string.
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\xff\xfe\"}",
        "\xff\xfe{\"id\":1}",
        "{\"id\":1,\"method\":\"\xc3\x28\"}",
        // A lone surrogate escape is not text either.
        R"({"jsonrpc":"2.0","id":1,"method":"\ud800"})",
        // An id or params nested too deeply to be read safely.
        R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
        R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + std::string(100000, '[') + std::string(100000, ']') +
            "}",
    };
    for (const auto& message : messages) {
        // The checks run inside a shared helper, so without the trace a failure would not tell
        // which message caused it.
        SCOPED_TRACE(message);
        expectParseError(send(message));
    }
}

TEST_F(MCPDispatchTest, OtherJsonrpcVersionsAndExtraMembersAreServed) {
    for (const char* message : {R"({"id":1,"method":"ping"})", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
                                R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":{"deep":[1,2]}})"}) {
        const auto reply = send(message);
        ASSERT_TRUE(reply) << message;
        EXPECT_EQ(reply->at("result"), json::object()) << message;
        // The reply says "2.0" even when the request named another version or none; the request's
        // value is not echoed.
        EXPECT_EQ(reply->at("jsonrpc"), "2.0");
    }
}

TEST_F(MCPDispatchTest, EveryKindOfIdComesBackUnchanged) {
    // false is among the ids on purpose: what decides is whether an id is present, not whether it
    // looks true. The last number is the largest int64 and must not lose digits.
    for (const char* id :
         {"7", "-12", "\"abc\"", "true", "false", R"({"k":[1,"v"]})", "[1,2]", "2.5", "9223372036854775807"}) {
        const auto reply = send(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}");
        ASSERT_TRUE(reply) << id;
        EXPECT_EQ(reply->at("id"), json::parse(id)) << id;
        // The type is checked separately because nlohmann finds 7 and 7.0 equal, so the value
        // comparison alone would miss an id that came back as a double.
        EXPECT_EQ(reply->at("id").type(), json::parse(id).type()) << id;
    }
}

TEST_F(MCPDispatchTest, ToolsCallWithoutAUsableNameIsInvalidParams) {
    const std::string missing = "Missing tool name in tools/call params";
    // Each fragment starts with its own comma because it is pasted straight after the method
    // member; the empty one yields a call with no params at all.
    for (const char* params :
         {"", R"(,"params":null)", R"(,"params":{})", R"(,"params":[])", R"(,"params":"zavri_stats")",
          R"(,"params":{"name":42})", R"(,"params":{"arguments":{}})"}) {
        SCOPED_TRACE(params);
        expectError(send(std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call")") + params + "}"), 3, -32602,
                    missing);
    }
    // A name that is a string but matches no tool gives -32601, whereas a missing or non-string
    // name gives -32602.
    expectError(send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"zavri_nope","arguments":{}}})"),
                4, -32601, "Unknown MCP tool: zavri_nope");
    // Names are compared exactly.
    expectError(send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"ZAVRI_STATS"}})"), 4, -32601,
                "Unknown MCP tool: ZAVRI_STATS");
}

TEST_F(MCPDispatchTest, ArgumentFaultsAreReportedBeforeTheStoreIsTouched) {
    struct Case {
        const char* params;
        const char* message;
    };
    const Case cases[] = {
        {R"({"name":"zavri_query"})", "zavri_query requires non-empty 'query' string"},
        {R"({"name":"zavri_query","arguments":{"query":" \n\t\u00a0 "}})",
         "zavri_query requires non-empty 'query' string"},
        {R"({"name":"zavri_query","arguments":{"query":42}})", "zavri_query requires non-empty 'query' string"},
        {R"({"name":"zavri_remember","arguments":{"label":"l","summary":"s"}})",
         "zavri_remember requires 'label', 'summary', and 'content'"},
        {R"({"name":"zavri_remember","arguments":{"label":"l","summary":"s","content":7}})",
         "zavri_remember requires 'label', 'summary', and 'content'"},
        {R"({"name":"zavri_supersede","arguments":{"label":"l","summary":"s","content":"c"}})",
         "zavri_supersede requires 'old_id', 'label', 'summary', and 'content'"},
        {R"({"name":"zavri_supersede","arguments":{"old_id":1,"label":"l","summary":"s","content":"c"}})",
         "zavri_supersede requires 'old_id', 'label', 'summary', and 'content'"},
        {R"({"name":"zavri_node","arguments":{"id":5}})", "zavri_node requires 'id'"},
        {R"({"name":"zavri_node","arguments":"id"})", "zavri_node requires 'id'"},
        {R"({"name":"zavri_node"})", "zavri_node requires 'id'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // These faults are JSON-RPC errors with -32602, not tool results flagged with isError.
        // Since the store is null here, the checks have to finish before a tool goes near it.
        expectError(send(std::string(R"({"jsonrpc":"2.0","id":"t","method":"tools/call","params":)") + c.params + "}"),
                    "t", -32602, c.message);
    }
}

TEST_F(MCPDispatchTest, HandleDispatchesRecordsDirectly) {
    MCPRequest request;
    request.method = "ping";
    // The rule that no id means no reply holds in handle itself, not just in the text layer above
    // it.
    EXPECT_FALSE(handler.handle(request));
    request.id = JSONValue(false);
    const auto reply = handler.handle(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, JSONValue(false));
    EXPECT_EQ(reply->result, JSONValue(JSONValue::Object{}));
    EXPECT_FALSE(reply->error);
}

TEST(MCPEncodeTest, ResultTextsAreCompactWireJSONOrAnEmptyObject) {
    MemoryNode node;
    node.id = "mem-1";
    node.path = "src/a/b.cpp";
    node.content = "line one\nline two";
    const std::string text = MCPHandler::encodeJSONString(node);
    // The slash must be written as it is and not escaped as "\/".
    EXPECT_NE(text.find("\"src/a/b.cpp\""), std::string::npos) << text;
    // The node's content holds a real newline; it must appear in the text as an escape, and the
    // next line shows that it is restored on reading.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(json::parse(text).get<MemoryNode>(), node);

    // Infinity has no JSON form, so encoding this response fails and the caller gets an empty
    // object instead of an exception.
    QueryResponse notFinite;
    notFinite.elapsedMs = std::numeric_limits<double>::infinity();
    EXPECT_EQ(MCPHandler::encodeJSONString(notFinite), "{}");
}

TEST(MCPTrimTest, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Trimming must work on whole characters, not bytes: a0 ends the no-break space c2 a0, but it
    // also ends letters such as c3 a0, which must survive. Spaces behind an invalid byte stay, so
    // "\xff x \xff" is unchanged, while " \xff" still loses its leading space.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  {\"a\":1}\r", "{\"a\":1}"},
        {"\xc2\xa0x y\xe2\x80\xa8", "x y"}, // no-break space, line separator
        {"\xe3\x80\x80x\xc2\x85", "x"},     // ideographic space, next line
        {"\xff x \xff", "\xff x \xff"},     // invalid bytes stop the trimming
        {" \xff", "\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::trimWhitespaceAndNewlines(c.in), c.out) << c.in;
    }
}

} // namespace
} // namespace zavri
