/*
 * Checks the decoding of binary input packets, from raw bytes to a typed event or an exact error
 * text, and the rule that rejects repeated sequence numbers. A packet is a 12-byte header, with a
 * 4-byte sequence number and an 8-byte send time, followed by an event whose first byte selects
 * its type. Some tests parse the event part alone, while others go through the whole packet. An
 * exhaustive sweep also injects whatever parses into a fake sink, linking the parser to the
 * injection code.
 */
#include "input/input_packet.hpp"
#include "input/input_injection.hpp"
#include "media/capture_region.hpp"
#include "platform/fake/fake_input_sink.hpp"
#include "support/packet_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace ovra {
namespace {

using test::PacketBytes;

// The buffer holds two digits and the terminator, which suffices for the values 0 to 255 used
// here.
std::string hex(int byte) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", byte);
    return buf;
}

// A packet that parses yields "ok", so an unexpected success shows up as a plain text mismatch
// instead of reading an error that is not there.
std::string error_of(const std::vector<std::uint8_t>& bytes) {
    auto r = parse_secure_input_packet(bytes);
    return r ? std::string("ok") : r.error().display();
}

TEST(InputPacket, ReadsHeaderAndEveryEventBigEndian) {
    // The bytes of the sequence number and the time all differ enough that a swapped byte order or
    // a wrong field offset would change the values read back.
    auto move = parse_secure_input_packet(PacketBytes(0x01020304, 0x0000018B'CFE56800ull).u8(1).f32(0.5f).f32(0.25f).bytes);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->sequence, 0x01020304u);
    EXPECT_EQ(move->sent_at_ms, 0x0000018B'CFE56800ull);
    auto& m = std::get<input::MouseMove>(move->event);
    EXPECT_EQ(m.x, 0.5f);
    EXPECT_EQ(m.y, 0.25f);

    // Here the event starts at its type byte, without the header. After type and button, 3F 80 00
    // 00 is the big-endian float 1.0.
    auto down = parse_input_event(std::vector<std::uint8_t>{2, 2, 0x3F, 0x80, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(down);
    EXPECT_EQ(std::get<input::MouseDown>(*down).button, MouseButton::Right);
    EXPECT_EQ(std::get<input::MouseDown>(*down).x, 1.0f);

    // The deltas are signed 16-bit numbers: 0x0078 is 120 and 0xFF88 is -120.
    auto scroll = parse_input_event(std::vector<std::uint8_t>{4, 0x00, 0x78, 0xFF, 0x88});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(std::get<input::MouseScroll>(*scroll).delta_x, 120);
    EXPECT_EQ(std::get<input::MouseScroll>(*scroll).delta_y, -120);

    auto key = parse_input_event(std::vector<std::uint8_t>{6, 0x00, 0x41, 0x05});
    ASSERT_TRUE(key);
    EXPECT_EQ(std::get<input::KeyUp>(*key).key_code, 65);
    EXPECT_EQ(std::get<input::KeyUp>(*key).modifiers, 5);

    // Pressure is unsigned while the tilts are signed bytes, so 0xA6 reads as 166 - 256 = -90. The
    // final 0x77 lies past the 13 bytes a pen event needs and is ignored.
    auto pen = parse_input_event(std::vector<std::uint8_t>{9, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0xFF, 0xFF, 0xA6, 0x5A, 0x77});
    ASSERT_TRUE(pen);
    auto& p = std::get<input::PenMove>(*pen);
    EXPECT_EQ(p.pressure, 65535);
    EXPECT_EQ(p.tilt_x, -90);
    EXPECT_EQ(p.tilt_y, 90);

    auto text = parse_input_event(std::vector<std::uint8_t>{8, 0xC3, 0xA9});
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<input::TextInput>(*text).text, "é");

    EXPECT_TRUE(std::holds_alternative<input::ResetState>(*parse_input_event(std::vector<std::uint8_t>{0xFF, 1, 2, 3})));
    // Bytes past an event's minimum are ignored.
    EXPECT_TRUE(std::holds_alternative<input::KeyDown>(*parse_input_event(std::vector<std::uint8_t>{5, 0, 65, 0, 9, 9})));
}

TEST(InputPacket, ErrorTexts) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const std::string net = "網路連線錯誤: ";
    // Several cases break more than one rule or sit right at a limit, which fixes the order of the
    // checks. The 9-byte MouseDown also has the invalid button 4 but must report its length; with
    // the tenth byte present, the button is reported. Eleven bytes miss the header, whereas
    // exactly twelve leave an empty event, which has its own message.
    const Case cases[] = {
        {std::vector<std::uint8_t>(11, 0), net + "安全輸入封包長度不足"},
        {PacketBytes(1), net + "輸入事件封包長度為零"},
        {PacketBytes(1).u8(2).u8(4).f32(0).u8(0).u8(0).u8(0), net + "MouseDown 封包長度不足"},  // 9 bytes
        {PacketBytes(1).u8(2).u8(4).f32(0).f32(0), net + "無效的滑鼠按鍵值"},
        {PacketBytes(1).u8(3).u8(0).f32(0).f32(0), net + "無效的滑鼠按鍵值"},
        {PacketBytes(1).u8(5).u16(65), net + "KeyDown 封包長度不足"},
        {PacketBytes(1).u8(8), net + "TextInput 封包長度不足"},
        {PacketBytes(1).u8(8).u8(0xC3), net + "TextInput 封包非有效 UTF-8"},
        {PacketBytes(1).u8(8).raw("\xC0\xAF"), net + "TextInput 封包非有效 UTF-8"},          // overlong '/'
        {PacketBytes(1).u8(8).raw("\xED\xA0\x80"), net + "TextInput 封包非有效 UTF-8"},      // a surrogate
        {PacketBytes(1).u8(8).raw("\xF4\x90\x80\x80"), net + "TextInput 封包非有效 UTF-8"},  // above U+10FFFF
        {PacketBytes(1).u8(9).f32(0).f32(0).u16(0).u8(0), net + "PenMove 封包長度不足"},
        {PacketBytes(1).u8(0), net + "未知的輸入事件類型: 0x00"},
        {PacketBytes(1).u8(10).u32(0), net + "未知的輸入事件類型: 0x0A"},
        {PacketBytes(1).u8(0xFE), net + "未知的輸入事件類型: 0xFE"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.text) << testing::PrintToString(c.bytes);
    // The debug form names the error kind and quotes the message, unlike the display form compared
    // above.
    EXPECT_EQ(parse_secure_input_packet(std::vector<std::uint8_t>(5, 0)).error().debug(),
              "NetworkError(\"安全輸入封包長度不足\")");
}

// Every type byte with every event length from 0 to 40: the outcome follows the table of minimum
// lengths, and whatever parses can be injected without harm.
TEST(InputPacket, EveryLengthOfEveryTypeByte) {
    // Lengths count the type byte, so ResetState needs 1 and TextInput 2, which means at least one
    // byte of text.
    const std::map<int, std::pair<int, const char*>> minimum = {
        {1, {9, "MouseMove"}},  {2, {10, "MouseDown"}},        {3, {10, "MouseUp"}},
        {4, {5, "MouseScroll"}}, {5, {4, "KeyDown"}},           {6, {4, "KeyUp"}},
        {7, {9, "MouseRelativeMove"}}, {8, {2, "TextInput"}},  {9, {13, "PenMove"}}, {0xFF, {1, "ResetState"}}};
    platform::FakeInputSink sink;
    capture_region().store({0, 0, 1920, 1080});
    // Each fill exercises different content. 0x01 is a valid button and valid text; 0x7F gives an
    // invalid button and huge finite floats; 0xFF gives NaN floats and invalid UTF-8.
    for (std::uint8_t fill : {std::uint8_t{0x01}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
        for (int type = 0; type < 256; ++type) {
            for (int len = 0; len <= 40; ++len) {
                std::vector<std::uint8_t> bytes = PacketBytes(7);
                for (int i = 0; i < len; ++i) bytes.push_back(i == 0 ? std::uint8_t(type) : fill);
                auto r = parse_secure_input_packet(bytes);
                std::string want;
                // The branches follow the parser's order of checks: empty, unknown type, too
                // short, then content. With type 2 and fill 0xFF, length 9 expects the length
                // error and length 10 the button error. If nothing applies, the text stays empty
                // and the packet must parse.
                if (len == 0) want = "輸入事件封包長度為零";
                else if (!minimum.contains(type)) want = "未知的輸入事件類型: 0x" + hex(type);
                else if (len < minimum.at(type).first) want = std::string(minimum.at(type).second) + " 封包長度不足";
                else if ((type == 2 || type == 3) && fill != 0x01) want = "無效的滑鼠按鍵值";
                else if (type == 8 && fill == 0xFF) want = "TextInput 封包非有效 UTF-8";
                SCOPED_TRACE("type " + std::to_string(type) + " length " + std::to_string(len) + " fill " +
                             std::to_string(fill));
                // The injection result is ignored, because only getting through extreme values
                // such as NaN coordinates matters here.
                if (want.empty()) {
                    ASSERT_TRUE(r) << r.error().display();
                    (void)simulate_input_event(sink, r->event);
                } else {
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error(), CoreError::network(want));
                }
            }
        }
    }
}

TEST(InputPacket, ReplayRule) {
    struct Case {
        std::uint32_t last, seq;
        bool reset;
        bool pass;
    };
    // A number passes if it is above the last one or more than 256 below it, which is taken as a
    // restarted sender. After 1000, 744 is exactly 256 below and fails, while 743 passes. The same
    // rule lets 0 follow 4294967295. A ResetState passes whatever its number.
    const Case cases[] = {
        {0, 0, false, false},        {0, 1, false, true},
        {1000, 1000, false, false},  {1000, 744, false, false},  {1000, 743, false, true},  {1000, 1001, false, true},
        {4294967295u, 0, false, true},  {4294967295u, 4294967039u, false, false},
        {5, 4294967295u, false, true},  // a larger number always passes
        {10, 3, true, true},         {10, 10, true, true},
    };
    for (const auto& c : cases) {
        SecureInputPacket p{c.seq, 0, c.reset ? InputEvent(input::ResetState{}) : InputEvent(input::KeyDown{65, 0})};
        EXPECT_EQ(check_replay(p, c.last).has_value(), c.pass) << c.last << " " << c.seq;
    }
    // With the last number at its initial 0, sequence 0 counts as a repeat, so a sender's first
    // ordinary packet has to be numbered from 1.
    SecureInputPacket zero{0, 0, input::MouseMove{}};
    EXPECT_EQ(check_replay(zero, 0).error().display(), "網路連線錯誤: 重放攻擊防禦：序號未遞增或過期 (收到: 0, 當前最新: 0)");
}

// Reads the process-wide position without setting it, so the result depends on no earlier test in
// the same process having left the pointer elsewhere.
TEST(InputPacket, PointerStartsAtOrigin) {
    const auto p = current_pointer_position();
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
}

}  // namespace
}  // namespace ovra
