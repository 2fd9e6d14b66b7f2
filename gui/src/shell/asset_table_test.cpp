// The embedded page as the build packed it, checked against the real files.
#include "shell/asset_table.hpp"

#include <gtest/gtest.h>

#include "config/test_support.hpp"
#include "page_pack/page_pack.hpp"
#include "shell/app_context.hpp"

namespace qmx::gui {
namespace {

using qmx::testing::read_file;

TEST(EmbeddedAssets, EveryFileDecodesToItsSource) {
    struct Source {
        const char* path;
        const char* file;
        const char* mime;
    };
    const Source sources[] = {{"/index.html", QMX_PAGE_INDEX_FILE, "text/html"},
                              {"/main.js", QMX_PAGE_MAIN_FILE, "text/javascript"},
                              {"/styles.css", QMX_PAGE_STYLES_FILE, "text/css"}};
    // The count is checked first, so that a file added to the page without a row in the list above
    // fails here.
    ASSERT_EQ(embedded_assets().size(), 3u);
    for (const Source& s : sources) {
        const EmbeddedAsset* asset = find_asset(embedded_assets(), s.path);
        // A fatal check, because the asset is dereferenced right after it.
        ASSERT_NE(asset, nullptr) << s.path;
        auto bytes = decode_asset(*asset);
        ASSERT_TRUE(bytes) << s.path << ": " << bytes.error();
        EXPECT_EQ(*bytes, read_file(s.file)) << s.path;
        EXPECT_EQ(asset->mime, s.mime);
        // Packing must have made each file smaller, so the stored data is shorter than the
        // recorded plain size.
        EXPECT_LT(asset->brotli.size(), asset->size) << s.path;
    }
}

TEST(EmbeddedAssets, UnknownPathsAndDamagedDataAreRefused) {
    // Lookup is an exact comparison: "/" has no default document, ".." is not resolved, the
    // leading slash is required and case counts.
    for (const char* p : {"/", "", "/index.htm", "/../index.html", "index.html", "/INDEX.HTML"}) {
        EXPECT_EQ(find_asset(embedded_assets(), p), nullptr) << p;
    }
    const EmbeddedAsset& real = embedded_assets()[0];
    EmbeddedAsset cut = real;
    // Half of the compressed stream must give an error, not the first part of the file.
    cut.brotli = real.brotli.first(real.brotli.size() / 2);
    EXPECT_FALSE(decode_asset(cut));
    EmbeddedAsset longer = real;
    // Here the data is intact and only the recorded size is one byte too large. The decoder has to
    // treat that mismatch as a failure as well, so a wrong size in the table cannot pass
    // unnoticed.
    longer.size = real.size + 1;
    EXPECT_FALSE(decode_asset(longer));
}

// The hashes in the executable are those of the files it serves.
TEST(EmbeddedAssets, PolicyHashesMatchTheRealScripts) {
    // The hashes are computed again from the source files and compared as vectors, so their order
    // must agree as well as their text.
    auto expected = page_pack::compute_script_hashes(read_file(QMX_PAGE_INDEX_FILE), read_file(QMX_PAGE_MAIN_FILE));
    ASSERT_TRUE(expected) << expected.error();
    PageScriptHashes got = embedded_script_hashes();
    EXPECT_EQ(std::vector<std::string>(got.every_page.begin(), got.every_page.end()), expected->every_page);
    EXPECT_EQ(std::vector<std::string>(got.index_page.begin(), got.index_page.end()), expected->index_page);
    // Two empty lists would compare equal above; this makes sure that there was an inline hash to
    // compare.
    EXPECT_FALSE(expected->index_page.empty());
}

TEST(AppContext, PolicyGoesOnIndexOnlyWithEveryHash) {
    AppContext ctx = build_context(embedded_assets(), embedded_script_hashes(), embedded_window_icon());
    // The fixed parts are spelled out instead of taken from BASE_POLICY and LOCKED_POLICY, so a
    // change to either constant shows up here. The hashes follow in the order policy_for_path
    // writes them, those of every page before those of the index page.
    std::string expected = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
    for (auto h : embedded_script_hashes().every_page) expected.append(" ").append(h);
    for (auto h : embedded_script_hashes().index_page) expected.append(" ").append(h);
    expected += "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";
    EXPECT_EQ(policy_for_path(ctx, "/index.html"), expected);
    EXPECT_EQ(policy_for_path(ctx, "/main.js"), "");
    EXPECT_EQ(policy_for_path(ctx, "/styles.css"), "");
}

TEST(AppContext, DescribesTheOneWindow) {
    AppContext ctx = build_context(embedded_assets(), embedded_script_hashes(), embedded_window_icon());
    EXPECT_EQ(ctx.product_name, "quillmex");
    EXPECT_EQ(ctx.version, "0.9.0");
    EXPECT_EQ(ctx.identifier, "com.brastmoor.quillmex");
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.title, "quillmex");
    EXPECT_EQ(ctx.window.width, 1000);
    EXPECT_EQ(ctx.window.height, 620);
    EXPECT_EQ(ctx.window.min_width, 900);
    EXPECT_EQ(ctx.window.min_height, 500);
    EXPECT_TRUE(ctx.window.resizable);
    // 256 x 256 x 4 bytes. build_context drops an icon of another size, which would show here as
    // 0.
    EXPECT_EQ(ctx.icon_rgba.size(), 262144u);
    EXPECT_FALSE(ctx.bridge_script.empty());
}

}  // namespace
}  // namespace qmx::gui
