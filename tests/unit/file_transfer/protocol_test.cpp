// The wire format: which control texts the host's strict reader accepts, the lenient reading of the
// peer's replies, the exact JSON the host writes, and the frame header.
#include "file_transfer/protocol.hpp"

#include <gtest/gtest.h>

namespace ovra::file_transfer {
namespace {

using namespace std::string_literals;

// The text is a std::string because some cases hold a NUL byte, which a plain C string could not
// carry past its end.
struct ReaderCase {
    std::string text;
    bool accepted;
};

// Compares only whether a value came back, so a row shows that a text is dropped but not which
// rule dropped it. For that reason a new rejecting row should differ from an accepted one in a
// single point, as with the sizes 18446744073709551615 (2^64 - 1, accepted) and
// 18446744073709551616 (dropped).
TEST(ControlMessageReader, DropRules) {
    // In the rows with a NUL the s suffix applies to the whole joined literal, so its length
    // counts the bytes after the NUL too. Without it the string would end at the NUL, leave a
    // valid cancel, and the row would fail.
    const ReaderCase cases[] = {
        {R"({"action":"start","id":"t","name":"a.txt","size":10})", true},
        {R"( {"action":"start","id":"t","name":"a.txt","size":10})", false},   // white space first
        {"\n{\"action\":\"end\",\"id\":\"t\"}", false},
        {R"({"action":"start","name":"a.txt","size":10} )" "\r\n\t", true},     // trailing white space
        {R"({"action":"start","name":"a.txt","size":10} x)", false},            // trailing data
        {R"({"action":"start","name":"a.txt","size":10}{})", false},
        {R"({"action":"cancel","id":"t"})" "\0"s, false},                          // a NUL ends the text early
        {R"({"action":"cancel","id":"t"})" "\0trailing [[["s, false},
        {R"({"action":"start","name":"a.txt","name":"b.txt","size":10})", false},  // duplicate key
        {R"({"action":"end","id":"t","x":{"k":1,"k":2}})", false},                 // duplicate key, nested
        {R"({"action":"start","name":"a.txt","size":10.0})", false},               // fractional
        {R"({"action":"start","name":"a.txt","size":1e3})", false},
        {R"({"action":"start","name":"a.txt","size":-1})", false},                 // negative
        {R"({"action":"start","name":"a.txt","size":18446744073709551616})", false},  // past u64
        {R"({"action":"start","name":"a.txt","size":18446744073709551615})", true},
        {R"({"action":"start","name":"a.txt","size":"10"})", false},               // wrong types
        {R"({"action":"start","name":7,"size":10})", false},
        {R"({"action":"start","id":123,"name":"a.txt","size":10})", false},
        {R"({"action":"start","name":"a.txt","size":10,"fingerprint":false})", false},
        {R"({"action":"start","name":"a.txt","size":10,"protocol":5})", false},
        {R"({"action":"start","name":"a.txt"})", false},                           // required keys
        {R"({"action":"start","size":10})", false},
        {R"({"action":"start","name":null,"size":10})", false},
        {R"({"action":"start","name":"\ud800","size":10})", false},                // lone surrogates
        {R"({"action":"start","name":"\udc00x","size":10})", false},
        {R"({"action":"start","name":"\ud83d\ude00","size":10})", true},
        {R"({"action":"progress","id":"t","received":1,"size":2})", false},        // unknown to the host
        {R"({"action":"START","name":"a.txt","size":10})", false},
        {R"({"action":1})", false},
        {R"({"id":"t"})", false},
        {R"(["action","end"])", false},
        {R"("end")", false},
        {"{", false},
        {"", false},
        {R"({"action":"end"})", true},                                             // id optional
        {R"({"action":"cancel","id":null})", true},
        {R"({"action":"end","id":"t","extra":[1,{"a":-5.5}],"more":null})", true},  // unknown keys ignored
        {R"({"action":"resume","id":"t","offset":5})", true},
        {R"({"action":"resume","id":"t","offset":-5})", false},
        {R"({"action":"complete","id":"t","name":null,"path":"Downloads/x","size":3})", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_control_message(c.text).has_value(), c.accepted) << c.text;
    }
}

// Checks the values and not just the acceptance. The keys of the first text stand in a scrambled
// order, so fields must be matched by name, while the expected Start lists id, name, size,
// fingerprint and protocol.
TEST(ControlMessageReader, AcceptedForms) {
    const auto start = parse_control_message(
        R"({"protocol":"v9","size":10,"name":"a.txt","fingerprint":"fp","id":"t","action":"start"})");
    // Stops the test here on failure, since reading an empty optional below is undefined.
    ASSERT_TRUE(start);
    EXPECT_EQ(std::get<message::Start>(*start), (message::Start{"t", "a.txt", 10, "fp", "v9"}));

    // A null id, a null fingerprint and an absent protocol all come out as nullopt, so later code
    // can't tell null from missing. Size 0 is a valid start.
    const auto bare = parse_control_message(R"({"action":"start","name":"a.txt","size":0,"id":null,"fingerprint":null})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<message::Start>(*bare), (message::Start{std::nullopt, "a.txt", 0, std::nullopt, std::nullopt}));

    // std::get throws when the variant holds another alternative, so these lines also check that
    // each action maps to its own type.
    EXPECT_EQ(std::get<message::End>(*parse_control_message(R"({"action":"end","id":"t"})")).id, "t");
    EXPECT_EQ(std::get<message::Cancel>(*parse_control_message(R"({"action":"cancel"})")).id, std::nullopt);
    EXPECT_EQ(std::get<message::Resume>(*parse_control_message(R"({"action":"resume","id":"t","offset":7})")),
              (message::Resume{"t", 7}));
}

TEST(ControlMessageReader, GarbageOfAnySizeIsDropped) {
    // 65,536 bytes that open like an object and go on with control characters, which JSON does not
    // allow there.
    std::string garbage(64 * 1024, '\x01');
    garbage[0] = '{';
    EXPECT_FALSE(parse_control_message(garbage));
    // The unclosed arrays sit under an unknown key. Such keys are ignored in valid texts, but
    // their values still have to be parsed, here through 65,536 levels, and the answer must be a
    // plain refusal and not an exhausted stack.
    std::string deep(64 * 1024, '[');
    deep = R"({"action":"end","x":)" + deep;
    EXPECT_FALSE(parse_control_message(deep));
    // The test on raw bytes is narrower than the parser: 0xff is never valid UTF-8, and the brace
    // must be the very first byte. An empty object passes although it names no action.
    const std::vector<std::uint8_t> invalid = {'{', 0xff, '}'};
    EXPECT_FALSE(is_control_text(invalid));
    EXPECT_FALSE(is_control_text(std::vector<std::uint8_t>{' ', '{'}));
    EXPECT_TRUE(is_control_text(std::vector<std::uint8_t>{'{', '}'}));
}

// Unlike the strict reader, this one repairs an offset instead of dropping the reply: negative,
// fractional, quoted or missing offsets all read as 0, and of two ids the last wins. It stays firm
// on the rest, as the id must be a string, the action must match in case, and nothing may follow
// the object.
TEST(PeerReply, LenientReading) {
    struct Case {
        std::string text;
        // nullopt means that the text is no usable reply at all. Complete and Cancel carry no
        // offset, so they are expected with 0.
        std::optional<PeerReply> reply;
    };
    using K = PeerReply::Kind;
    const Case cases[] = {
        {R"({"action":"resume","id":"t","offset":5})", PeerReply{K::Resume, "t", 5}},
        {R"({"action":"resume","id":"t","offset":-5})", PeerReply{K::Resume, "t", 0}},
        {R"({"action":"resume","id":"t","offset":5.5})", PeerReply{K::Resume, "t", 0}},
        {R"({"action":"resume","id":"t","offset":"123"})", PeerReply{K::Resume, "t", 0}},
        {R"({"action":"resume","id":"t"})", PeerReply{K::Resume, "t", 0}},
        {R"({"action":"resume","id":"t","id":"u","offset":1})", PeerReply{K::Resume, "u", 1}},
        {R"({"action":"resume","offset":5})", std::nullopt},
        {R"({"action":"resume","id":5,"offset":5})", std::nullopt},
        {R"({"action":"complete","id":"t"})", PeerReply{K::Complete, "t", 0}},
        {R"({"action":"cancel","id":"t"})", PeerReply{K::Cancel, "t", 0}},
        {R"({"action":"Complete","id":"t"})", std::nullopt},
        {R"({"action":"progress","id":"t","received":1})", std::nullopt},
        {R"(not json)", std::nullopt},
        {R"({"action":"cancel","id":"t"})" "\0trailing [[["s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_peer_reply(c.text), c.reply) << c.text;
}

// Compares whole strings, so key order (alphabetical) and the lack of white space are part of the
// check. A missing id or name is written as null, but a cancel without a reason leaves that key
// out.
TEST(ControlMessageWriters, ExactTexts) {
    const std::optional<std::string> t = "t", none;
    EXPECT_EQ(start_message("t", "a.txt", 10, "a.txt-10-0"),
              R"({"action":"start","fingerprint":"a.txt-10-0","id":"t","name":"a.txt","protocol":"offset-v1","size":10})");
    EXPECT_EQ(resume_message(none, 1000), R"({"action":"resume","id":null,"offset":1000})");
    EXPECT_EQ(progress_message(t, "a.txt", 65536, 200000),
              R"({"action":"progress","id":"t","name":"a.txt","received":65536,"size":200000})");
    EXPECT_EQ(progress_message(none, none, 0, 0), R"({"action":"progress","id":null,"name":null,"received":0,"size":0})");
    EXPECT_EQ(end_message("t"), R"({"action":"end","id":"t"})");
    EXPECT_EQ(complete_message(t, "a.txt", "Downloads/ovra-transfers/a (2).txt", 10),
              R"({"action":"complete","id":"t","name":"a.txt","path":"Downloads/ovra-transfers/a (2).txt","size":10})");
    EXPECT_EQ(cancel_message(t), R"({"action":"cancel","id":"t"})");
    EXPECT_EQ(cancel_message(none), R"({"action":"cancel","id":null})");
    EXPECT_EQ(cancel_message(t, "disk \"full\""), R"({"action":"cancel","id":"t","reason":"disk \"full\""})");
    // The id holds a quote, a backslash and a line feed. Each becomes a two-character escape, so
    // the written text has no raw line break.
    EXPECT_EQ(end_message("q\"\\\n"), R"({"action":"end","id":"q\"\\\n"})");
}

TEST(TransferFrame, Header) {
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    // The offset has different high and low halves, so swapped halves or a wrong byte order would
    // show. The frame is 4 fixed bytes, 8 bytes of offset, 4 bytes of length (both big-endian),
    // then the payload.
    const auto frame = build_transfer_frame(0x0000000100000002ULL, abc);
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{0x4f, 0x56, 0x52, 0x41, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'a', 'b', 'c'}));
    // The 16 header bytes count toward the frame's size: 61,424 + 16 = 61,440.
    EXPECT_EQ(build_transfer_frame(0, std::vector<std::uint8_t>(kMaxFramePayload)).size(), 61'440u);

    struct Case {
        std::vector<std::uint8_t> message;
        std::optional<FrameHeader> header;
    };
    // Makes a frame whose length field disagrees with its payload, which the builder itself would
    // not produce.
    auto with_length = [&](std::uint32_t declared, std::size_t payload) {
        auto m = build_transfer_frame(5, std::vector<std::uint8_t>(payload, 'x'));
        // Bytes 12 to 15 are the length field, highest byte first: a declared 4 becomes 0, 0, 0,
        // 4.
        for (int i = 0; i < 4; ++i) m[12 + i] = static_cast<std::uint8_t>(declared >> (24 - 8 * i));
        return m;
    };
    // A declared length may fall short of the bytes present but not exceed them. The 15-byte row
    // is one short of a header, and the last row has a full header whose fourth byte is wrong.
    const Case cases[] = {
        {frame, FrameHeader{0x0000000100000002ULL, 3}},
        {build_transfer_frame(0xffffffffffffffffULL, {}), FrameHeader{0xffffffffffffffffULL, 0}},
        {with_length(2, 3), FrameHeader{5, 2}},               // bytes past the declared payload are ignored
        {with_length(4, 3), std::nullopt},                    // declared past the message: raw data
        {std::vector<std::uint8_t>(frame.begin(), frame.begin() + 15), std::nullopt},  // shorter than a header
        {{'O', 'V', 'R', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_frame_header(c.message), c.header);
}

}  // namespace
}  // namespace ovra::file_transfer
