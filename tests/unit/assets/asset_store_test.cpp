/*
 * Compares the embedded asset table with the page directory on disk and pins the two ways of
 * reading it. A lookup decodes a record by its exact key and gives nothing on a miss, while
 * resolve accepts looser paths and falls back to the index page. The link tests follow the chain
 * from the index page to its script and style sheet, and from the script to the wrapper and back.
 */
#include "assets/asset_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using ovra::assets::lookup;
using ovra::assets::resolve;
using ovra::assets::table;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A set hides duplicate keys, so a caller that cares about them must also check the size of the
// table.
std::set<std::string> table_keys() {
    std::set<std::string> keys;
    for (const auto& r : table()) keys.emplace(r.key);
    return keys;
}

// Every "./assets/..." reference in a text (src, href, import).
std::set<std::string> asset_references(const std::string& text) {
    // Both "./assets/x.js" and the sibling form "./x.js", used between scripts in the same folder,
    // come out as "/assets/x.js", which is the form of the table's keys. The captured name has no
    // slash, so deeper paths are not matched.
    static const std::regex ref(R"re(["'](?:\./assets/|\./)([A-Za-z0-9_.-]+\.(?:js|css))["'])re");
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end; ++it) {
        out.insert("/assets/" + (*it)[1].str());
    }
    return out;
}

// Returns the first match in the set's sorted order, or an empty string when none fits.
std::string key_with_extension(const std::set<std::string>& keys, std::string_view ext,
                               std::string_view prefix) {
    for (const auto& k : keys) {
        if (k.ends_with(ext) && k.starts_with(prefix)) return k;
    }
    return {};
}

}  // namespace

TEST(AssetTable, HoldsExactlyTheBuiltPageFilesAndEachDecodesToItsBytes) {
    const fs::path root = OVRA_PAGE_DIR;
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.insert("/" + fs::relative(entry.path(), root).generic_string());
    }
    EXPECT_EQ(table_keys(), files);
    // With the key sets equal, this count also exposes a key stored twice, which the set
    // comparison would miss.
    EXPECT_EQ(table().size(), 16u);

    for (const auto& record : table()) {
        const auto decoded = lookup(record.key);
        ASSERT_TRUE(decoded) << record.key;
        // The leading slash has to go before joining: appending an absolute path to root would
        // replace root instead of extending it.
        EXPECT_EQ(*decoded, read_file(root / std::string(record.key).substr(1))) << record.key;
        // Stored data may outgrow the file by at most 15 bytes, which leaves room for tiny or
        // incompressible files but catches a badly packed one.
        EXPECT_LT(record.data.size(), decoded->size() + 16) << record.key;
    }
}

TEST(AssetTable, HoldsThePagesAndElevenLocales) {
    const auto keys = table_keys();
    for (const char* key : {"/index.html", "/privacy.html"}) EXPECT_TRUE(keys.contains(key)) << key;
    for (const char* code : {"zh-TW", "zh-CN", "en", "ja", "ko", "de", "th", "id", "ms", "ru", "es"}) {
        EXPECT_TRUE(keys.contains(std::string("/locales/") + code + ".json")) << code;
    }
}

TEST(AssetTable, PageReferencesExactlyItsScriptAndStyleSheetAndTheWrapperIsLinked) {
    const auto keys = table_keys();
    const auto index = lookup("/index.html");
    ASSERT_TRUE(index);
    const auto refs = asset_references(*index);
    // Two references in total, with a .js and a .css both found below, leave room for exactly one
    // of each.
    ASSERT_EQ(refs.size(), 2u);
    const std::string script = key_with_extension(refs, ".js", "/assets/");
    const std::string style = key_with_extension(refs, ".css", "/assets/");
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(style.empty());
    EXPECT_TRUE(keys.contains(script));
    EXPECT_TRUE(keys.contains(style));

    // The main script loads the start-at-login wrapper on demand; the wrapper imports the main
    // script back. Both names must be records.
    const auto main_refs = asset_references(*lookup(script));
    ASSERT_EQ(main_refs.size(), 1u);
    const std::string wrapper = *main_refs.begin();
    EXPECT_TRUE(keys.contains(wrapper));
    const auto wrapper_text = lookup(wrapper);
    ASSERT_TRUE(wrapper_text);
    EXPECT_EQ(asset_references(*wrapper_text), std::set<std::string>{script});
}

TEST(AssetStore, LookupIsByExactKeyOnly) {
    EXPECT_TRUE(lookup("/index.html"));
    EXPECT_FALSE(lookup("index.html"));
    EXPECT_FALSE(lookup("/privacy"));
    EXPECT_FALSE(lookup(""));
}

// A path may lack its leading slash or its .html ending. Unknown paths still succeed with the
// index page, so a missing locale comes back as text/html rather than as an error, and a path with
// ".." is treated like other unknown ones.
TEST(AssetStore, ResolverRules) {
    struct Case {
        std::string_view path, key, mime;
    };
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/privacy", "/privacy.html", "text/html"},
        {"privacy.html", "/privacy.html", "text/html"},
        {"/locales/en.json", "/locales/en.json", "application/json"},
        {"/locales/zz.json", "/index.html", "text/html"},
        {"/no/such/page", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        const auto r = resolve(c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->key, c.key) << c.path;
        EXPECT_EQ(r->mime_type, c.mime) << c.path;
        EXPECT_EQ(r->body, *lookup(c.key)) << c.path;
    }

    const auto index = lookup("/index.html");
    for (const auto& ref : asset_references(*index)) {
        const auto r = resolve(ref);
        ASSERT_TRUE(r) << ref;
        // Comparing the key is what proves the hit: resolve would also return a value for a
        // missing file, but with the index page's key.
        EXPECT_EQ(r->key, ref);
        EXPECT_EQ(r->mime_type, ref.ends_with(".js") ? "text/javascript" : "text/css");
    }
}

TEST(AssetStore, PrivacyPageHasNoScriptAndNoExternalResource) {
    const auto page = lookup("/privacy.html");
    ASSERT_TRUE(page);
    // Plain text searches, so even an inline script or a harmless link in the page fails this
    // test.
    EXPECT_EQ(page->find("<script"), std::string::npos);
    EXPECT_EQ(page->find("src="), std::string::npos);
    EXPECT_EQ(page->find("href="), std::string::npos);
    EXPECT_NE(page->find("<title>Privacy Mode</title>"), std::string::npos);
    EXPECT_NE(page->find(">Privacy Mode Active<"), std::string::npos);
    EXPECT_NE(page->find("cursor: none"), std::string::npos);
}
