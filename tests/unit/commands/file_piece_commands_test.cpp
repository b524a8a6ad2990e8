// File bytes between the page and the host in pieces, as the page calls the commands: base64 pieces
// read strictly, a save built from appended pieces, the piece size limit, and the argument errors.
#include "commands/base64.hpp"
#include "commands/file_piece_commands.hpp"
#include "commands/invoke_handler.hpp"
#include "support/read_file.hpp"
#include "unit/file_transfer/fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <random>

namespace ovra::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(Base64, DecodesStandardPaddedTextAndRefusesEverythingElse) {
    // An empty optional means refusal, which differs from the empty text decoding to no bytes. In
    // "aB==" the letters give 011010 000001: the first eight bits are "h" and the remaining 0001
    // is not zero, so it is refused, while "aA==" leaves 0000 and passes.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", ""},
        {"aGk=", "hi"},
        {"aGV5", "hey"},
        {"aA==", "h"},
        {"+/+/", "\xfb\xff\xbf"},
        {"aGk", std::nullopt},       // not a multiple of four
        {"aGk=\n", std::nullopt},    // white space
        {"a=k=", std::nullopt},      // padding inside
        {"aA=a", std::nullopt},
        {"====", std::nullopt},
        {"aB==", std::nullopt},      // bits beyond the byte
        {"aGl=", std::nullopt},
        {"aG-_", std::nullopt},      // the URL alphabet
    };
    for (const auto& [text, want] : cases) {
        const auto got = decode_base64(text);
        if (!want) {
            EXPECT_FALSE(got) << text;
            continue;
        }
        // ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(std::string(got->begin(), got->end()), *want) << text;
    }
    // A fixed seed gives the same bytes on each run. Lengths 1, 2 and 3 end in two, one and no
    // padding characters; the longer ones cover many groups of four.
    std::mt19937 gen(3);
    for (std::size_t n : {1u, 2u, 3u, 4u, 1000u, 65'537u}) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
        EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << n;
    }
}

// `app` and `transfers()` come from the file transfer fixture; this class adds the call through
// the page's entry point.
class FilePieceCommandsTest : public test::FileTransferFixture {
protected:
    // Waits on the test thread for the callback, which keeps the promise alive by sharing it. A
    // command that does not answer within 20 s fails the test by the throw.
    Answer call(std::string name, json args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(invoke_handler(app, {name, std::move(args), [promise](Answer a) { promise->set_value(a); }}));
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("hung");
        return answer.get();
    }
};

TEST_F(FilePieceCommandsTest, ASaveFromBase64Pieces) {
    const auto opened = call("open_received_file", {{"name", "notes.txt"}});
    ASSERT_TRUE(opened.ok) << opened.json;
    // The handle goes back in the later calls just as it was answered, so the test does not depend
    // on its JSON type.
    const json handle = json::parse(opened.json);
    // Each piece goes at its offset, whichever call comes first.
    EXPECT_EQ(call("append_received_file", {{"handle", handle}, {"offset", 6}, {"data", "d29ybGQ="}}), resolve_with(nullptr));
    // "hello " is six bytes and fills offsets 0 to 5, in front of the "world" already written at
    // 6.
    EXPECT_EQ(call("append_received_file", {{"handle", handle}, {"offset", 0}, {"data", "aGVsbG8g"}}), resolve_with(nullptr));
    // The same "world" without its padding. The refusal leaves the save open, as the finish below
    // still succeeds with the two good pieces.
    const auto bad = call("append_received_file", {{"handle", handle}, {"offset", 11}, {"data", "d29ybGQ"}});
    EXPECT_EQ(bad, reject_with_text("invalid args `data` for command `append_received_file`: invalid value: string "
                                    "\"d29ybGQ\", expected base64 text"));
    // One byte over the limit: 8388608 + 1 = 8388609, the number in the message. The limit is on
    // decoded bytes, not on the longer base64 text.
    const std::vector<std::uint8_t> too_big(file_pieces::kMaxPieceBytes + 1);
    EXPECT_EQ(call("append_received_file", {{"handle", handle}, {"offset", 11}, {"data", encode_base64(too_big)}}),
              reject_with_text("檔案片段過大: 8388609 bytes (上限 8388608)"));
    const auto path = transfers() / "notes.txt";
    EXPECT_EQ(call("finish_received_file", {{"handle", handle}}), resolve_with(path.string()));
    EXPECT_EQ(test::read_file(path), "hello world");
    // Discarding a finished save answers null and not an error, so a page may call it late. An
    // append to that handle is refused, even with no data.
    EXPECT_EQ(call("discard_received_file", {{"handle", handle}}), resolve_with(nullptr));
    EXPECT_EQ(call("append_received_file", {{"handle", handle}, {"offset", 0}, {"data", ""}}), reject_with_text("接收檔案不存在或已結束"));
}

TEST_F(FilePieceCommandsTest, StreamedSendsNeedAChannelAndWholeSizes) {
    // Five billion does not fit 32 bits. Getting as far as the channel error shows the size was
    // accepted, while the two sizes below fail as arguments before the channel matters.
    EXPECT_EQ(call("start_selected_file_send", {{"name", "a"}, {"size", 5'000'000'000ull}, {"lastModified", 0}}),
              reject_with_text("檔案傳輸通道尚未開啟"));
    EXPECT_EQ(call("start_selected_file_send", {{"name", "a"}, {"size", -1}, {"lastModified", 0}}),
              reject_with_text("invalid args `size` for command `start_selected_file_send`: invalid value: integer `-1`, "
                               "expected u64"));
    EXPECT_EQ(call("start_selected_file_send", {{"name", "a"}, {"size", 1.5}, {"lastModified", 0}}),
              reject_with_text("invalid args `size` for command `start_selected_file_send`: invalid type: floating point "
                               "`1.5`, expected u64"));
    // "AA==" is valid base64 for one zero byte, so the error can only be about the unknown id.
    EXPECT_EQ(call("send_selected_file_piece", {{"id", "nope"}, {"offset", 0}, {"data", "AA=="}}),
              reject_with_text("傳送不存在或已結束"));
}

}  // namespace
}  // namespace ovra::commands
