// Names of received and saved files: the cleaner, the cut to 255 bytes and the search for a free name.
#include "file_transfer/names.hpp"
#include "file_transfer/partial_files.hpp"
#include "file_transfer/saved_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace ovra::file_transfer {
namespace {

using namespace std::string_literals;

TEST(SanitizeFileName, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.txt", "a.txt"},
        {R"(..\..\x.exe)", "x.exe"},
        {R"(..\..\x)", "x"},
        {"../../etc/passwd", "passwd"},
        {R"(C:\a\b.txt)", "b.txt"},
        {"C:/temp/a|b?.txt", "a_b_.txt"},
        {"C:x.txt", "x.txt"},
        {R"(C:\)", "download.bin"},
        {"C:/", "download.bin"},
        {"C:", "download.bin"},
        {R"(\\server\share\f)", "f"},
        {R"(\\server\share)", "download.bin"},
        {"//server/share/f.txt", "f.txt"},
        {R"(\\?\C:\dir\f.txt)", "f.txt"},
        {R"(\\?\UNC\server\share\f.txt)", "f.txt"},
        {R"(\\.\COM1)", "download.bin"},
        {R"(\\.\pipe\x)", "x"},
        {"CON", "CON"},                      // reserved device names are ordinary names here
        {"NUL.txt", "NUL.txt"},
        {"aux:stream", "aux_stream"},
        {R"(a"b*c<d>e?f|g)", "a_b_c_d_e_f_g"},
        {"docs/", "docs"},
        {"a/b/.", "b"},
        {"a/..", "download.bin"},
        {"..", "download.bin"},
        {".", "download.bin"},
        {"", "download.bin"},
        {"   ", "download.bin"},
        {" . ", "download.bin"},
        {"a\tb", "a_b"},                      // C0 and C1 control characters
        {"a\u0085b", "a_b"},
        {"x\0y"s, "x_y"},
        {"line\nfeed\x1b[31m.txt", "line_feed_[31m.txt"},
        {"\x7f.txt", "_.txt"},
        {"\u3000a.txt\u3000", "a.txt"},       // Unicode white space is trimmed
        {" \u00a0a.txt\u2003", "a.txt"},
        {"\ta.txt", "_a.txt"},                // replaced before trimming
        {".profile", ".profile"},              // leading-dot names stay
        {"..hidden", "..hidden"},
        {"a (1).txt", "a (1).txt"},
        {"\xff.txt", "download.bin"},         // not UTF-8
        {"日本語.txt", "日本語.txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
    EXPECT_EQ(replace_reserved_chars("a/b\\c\0d\x1f"s), "a_b_c_d_");
}

// Bidirectional controls would let a name show in a file manager as something else ("rtl" U+202E
// "gpj.exe" reads "rtlexe.jpg"); each becomes "_". Letters of right-to-left scripts stay.
TEST(SanitizeFileName, BidirectionalControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"rtl\u202Egpj.exe", "rtl_gpj.exe"},          // right-to-left override
        {"a\u202Db\u202Cc.txt", "a_b_c.txt"},         // left-to-right override, pop
        {"\u202Aemb\u202B.txt", "_emb_.txt"},         // embeddings
        {"x\u2066y\u2067z\u2068w\u2069.pdf", "x_y_z_w_.pdf"},  // isolates and their end
        {"mark\u200E\u200F.txt", "mark__.txt"},       // left-to-right and right-to-left marks
        {"alm\u061Cfdp.exe", "alm_fdp.exe"},          // Arabic letter mark
        {"\u202E", "_"},
        {"\u05e9\u05dc\u05d5\u05dd.txt", "\u05e9\u05dc\u05d5\u05dd.txt"},  // Hebrew letters
        {"zero\u200Bwidth\u200D.txt", "zero\u200Bwidth\u200D.txt"},     // not direction controls
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

// A stored name never has the partial-file shape in any case, nor does any candidate of it: no
// received or saved file can be taken for a transfer's partial data.
TEST(NameSearch, StoredNamesNeverLookLikePartialFiles) {
    const std::pair<std::string, std::string> cases[] = {
        {".report.txt-4.part", "_report.txt-4.part"},
        {".part", "_part"},
        {"..part", "_.part"},
        {".0123456789abcdef.part", "_0123456789abcdef.part"},
        {"report.part", "report.part"},
        {".profile", ".profile"},
        {".report.txt-4.PART", "_report.txt-4.PART"},  // the same file on a case-folding folder
        {".x.Part", "_x.Part"},
        {".x.part.txt", ".x.part.txt"},
    };
    for (const auto& [in, out] : cases) {
        for (const auto* search : {&kReceiverNameSearch, &kSaveNameSearch}) {
            const auto stored = search->stored_name(in);
            EXPECT_EQ(stored, out) << in;
            for (int index : {1, search->limit, search->last_index()})
                EXPECT_FALSE(has_partial_file_shape(search->candidate(stored, index))) << in << " " << index;
        }
    }
    // A long name is cut to the budget first, then taken out of the shape.
    const std::string long_name = "." + std::string(300, 'k') + ".part";
    EXPECT_EQ(kReceiverNameSearch.stored_name(long_name), "_" + std::string(243, 'k') + ".part");
    EXPECT_EQ(kSaveNameSearch.stored_name(long_name), "_" + std::string(242, 'k') + ".part");

    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().c_str());
    test::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    const std::vector<std::uint8_t> bytes{'x'};
    const auto saved = save_received_bytes(".notes.txt-1.part", bytes);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->filename(), "_notes.txt-1.part");
}

TEST(FitNameLength, CutsOnUtf8BoundaryKeepingTheExtension) {
    const std::size_t budget = kReceiverNameSearch.name_budget();
    EXPECT_EQ(budget, 249u);
    EXPECT_EQ(kSaveNameSearch.name_budget(), 248u);

    const std::string ascii = std::string(300, 'x') + ".txt";
    EXPECT_EQ(fit_name_length(ascii, budget), std::string(245, 'x') + ".txt");

    std::string wide;
    for (int i = 0; i < 150; ++i) wide += "é";  // 300 bytes
    const auto cut = fit_name_length(wide + ".txt", budget);
    EXPECT_EQ(cut.size(), 248u);  // 122 two-byte letters, never half of one
    EXPECT_TRUE(cut.ends_with("é.txt"));
    EXPECT_EQ(fit_name_length(wide, budget).size(), 248u);

    const std::string long_extension = "a." + std::string(300, 'b');
    EXPECT_EQ(fit_name_length(long_extension, budget), long_extension.substr(0, budget));
    EXPECT_EQ(fit_name_length("short.txt", budget), "short.txt");

    // Every numbered candidate of a cut name still fits.
    EXPECT_LE(kReceiverNameSearch.candidate(fit_name_length(ascii, budget), 999).size(), kMaxNameBytes);
    EXPECT_LE(kSaveNameSearch.candidate(fit_name_length(ascii, 248), 9999).size(), kMaxNameBytes);
    EXPECT_LE(kSaveNameSearch.candidate(fit_name_length(ascii, 248), kSaveNameSearch.last_index()).size(),
              kMaxNameBytes);
}

TEST(NameSearch, Candidates) {
    const std::tuple<std::string, int, std::string> cases[] = {
        {"a.txt", 0, "a.txt"},         {"a.txt", 2, "a (2).txt"},       {"notes", 1, "notes (1)"},
        {"a.tar.gz", 1, "a.tar (1).gz"}, {".profile", 1, ".profile (1)"}, {"a.", 1, "a (1)"},
        {"..a", 1, ". (1).a"},         {"report.pdf", 9999, "report (9999).pdf"},
    };
    for (const auto& [name, index, out] : cases) EXPECT_EQ(kSaveNameSearch.candidate(name, index), out);
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto receiver_fallback = kReceiverNameSearch.candidate("a.txt", 1000);
    EXPECT_TRUE(std::regex_match(receiver_fallback, std::regex("a\\.txt \\((.{36})\\)")));
    EXPECT_TRUE(std::regex_search(receiver_fallback, uuid));
    const auto save_fallback = kSaveNameSearch.candidate("a.txt", 10000);
    EXPECT_TRUE(std::regex_match(save_fallback, std::regex(".{36}-a\\.txt")));
    EXPECT_NE(kSaveNameSearch.candidate("a.txt", 10000), save_fallback);
}

TEST(NameSearch, FirstFreeNameOnDisk) {
    test::TempDir dir;
    auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
    touch("report.pdf");
    touch("report (1).pdf");
    touch("notes");
    touch("archive.tar.gz");
    touch(".profile");
    EXPECT_EQ(unique_received_path(dir.path(), "report.pdf"), dir / "report (2).pdf");
    EXPECT_EQ(unique_received_path(dir.path(), "notes"), dir / "notes (1)");
    EXPECT_EQ(unique_received_path(dir.path(), "archive.tar.gz"), dir / "archive.tar (1).gz");
    EXPECT_EQ(unique_received_path(dir.path(), ".profile"), dir / ".profile (1)");
    EXPECT_EQ(unique_received_path(dir.path(), "fresh.txt"), dir / "fresh.txt");
    // A dangling link counts as free for the search (the exclusive create then skips it).
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_EQ(first_free_name(dir.path(), "dangling", kSaveNameSearch), 0);

    touch("a.txt");
    for (int n = 1; n <= 999; ++n) touch("a (" + std::to_string(n) + ").txt");
    EXPECT_EQ(first_free_name(dir.path(), "a.txt", kReceiverNameSearch), kReceiverNameSearch.last_index());
    EXPECT_EQ(first_free_name(dir.path(), "a.txt", kSaveNameSearch), 1000);
}

}  // namespace
}  // namespace ovra::file_transfer
