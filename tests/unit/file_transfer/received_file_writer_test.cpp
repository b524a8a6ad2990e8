// Files the page saves through the host a piece at a time: written at their offsets in any order,
// moved under a free name at the end, deleted when discarded or given up for a newer one.
#include "file_transfer/received_file_writer.hpp"
#include "fixture.hpp"
#include "support/read_file.hpp"

#include <fstream>

namespace ovra {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class ReceivedFileWriterTest : public test::FileTransferFixture {
protected:
    ReceivedFileWriters writers{3};
};

TEST_F(ReceivedFileWriterTest, WritesPiecesAtTheirOffsetsAndFinishesUnderAFreeCleanedName) {
    fs::create_directories(transfers());
    std::ofstream(transfers() / "report.pdf") << "older";
    auto handle = writers.open(R"(..\x\report.pdf)");
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(listing(transfers()), (std::vector<fs::path>{".ovra-save-" + *handle + ".part", "report.pdf"}));
    // Pieces on their way several at a time may be written in another order than they were cut.
    EXPECT_EQ(writers.write_at(*handle, 6, bytes_of("world")), 11u);
    EXPECT_EQ(writers.write_at(*handle, 11, bytes_of("")), 11u);
    EXPECT_EQ(writers.write_at(*handle, 0, bytes_of("hello ")), 11u);
    auto path = writers.finish(*handle);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, transfers() / "report (1).pdf");
    EXPECT_EQ(test::read_file(*path), "hello world");
    EXPECT_EQ(test::read_file(transfers() / "report.pdf"), "older");
    EXPECT_EQ(listing(transfers()), (std::vector<fs::path>{"report (1).pdf", "report.pdf"}));
    // The handle is spent.
    EXPECT_EQ(writers.write_at(*handle, 0, bytes_of("x")).error(), "接收檔案不存在或已結束");
    EXPECT_EQ(writers.finish(*handle).error(), "接收檔案不存在或已結束");
    EXPECT_EQ(writers.open_count(), 0u);
}

TEST_F(ReceivedFileWriterTest, DiscardAndEvictionDeleteThePartialFile) {
    auto dropped = writers.open("a.bin");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(writers.write_at(*dropped, 0, bytes_of("abc")));
    writers.discard(*dropped);
    writers.discard("no such handle");
    EXPECT_TRUE(listing(transfers()).empty());

    // Three fit; a fourth gives up the one used least recently ("b" was written to since).
    auto a = writers.open("a");
    auto b = writers.open("b");
    auto c = writers.open("c");
    ASSERT_TRUE(writers.write_at(*a, 0, bytes_of("1")));
    auto d = writers.open("d");
    ASSERT_TRUE(d);
    EXPECT_EQ(writers.open_count(), 3u);
    EXPECT_EQ(writers.write_at(*b, 0, bytes_of("2")).error(), "接收檔案不存在或已結束");
    EXPECT_FALSE(fs::exists(transfers() / (".ovra-save-" + *b + ".part")));
    EXPECT_TRUE(writers.write_at(*a, 0, bytes_of("3")));
    EXPECT_TRUE(writers.write_at(*c, 0, bytes_of("4")));
}

TEST_F(ReceivedFileWriterTest, FailsWithTheSaveTexts) {
    ::unsetenv("HOME");
    EXPECT_EQ(writers.open("x").error(), "無法取得下載資料夾: the HOME variable is not set");
    ::setenv("HOME", home.path().c_str(), 1);
    fs::create_directories(home / "Downloads");
    std::ofstream(home / "Downloads/ovra-transfers") << "a file where the folder goes";
    EXPECT_TRUE(writers.open("x").error().starts_with("無法建立接收資料夾: "));
}

}  // namespace
}  // namespace ovra
