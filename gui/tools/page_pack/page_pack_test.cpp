/*
 * Tests for the build-time page packing and the drawn window icon. The script tests build on each
 * other: once the hash form is pinned to known digests, csp_script_hash supplies the expected
 * values for compute_script_hashes. Brotli is tested by a round trip and by inputs it must refuse,
 * the icon by its buffer size and two alpha samples.
 */
#include "page_pack/page_pack.hpp"

#include <gtest/gtest.h>

#include "page_pack/window_icon.hpp"

namespace qmx::page_pack {
namespace {

// The policy's hash form, checked against published SHA-256 vectors.
TEST(CspScriptHash, MatchesKnownDigestsInPolicyForm) {
    EXPECT_EQ(csp_script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(csp_script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // 8 characters of prefix with its quote, 44 of Base64 for the 32 digest bytes, and the closing
    // quote: 8 + 44 + 1 = 53.
    EXPECT_EQ(csp_script_hash("abc").size(), 53u);
}

// The hash must cover exactly the bytes between the tags, or the browser
// refuses the script.
TEST(InlineScripts, FindsExactlyTheInlineBodies) {
    struct Case {
        const char* html;
        std::vector<std::string> expected;
    };
    // Tag names match in any case, but a longer name such as "scripts" does not count. A ">"
    // inside a quoted attribute does not end the tag, line breaks in the body are kept, and an
    // unclosed script yields nothing.
    const Case cases[] = {
        {"<script src=\"/main.js\"></script>\n<script>run();</script>", {"run();"}},
        {"<SCRIPT type=\"text/javascript\">\n  a = 1;\n</SCRIPT>", {"\n  a = 1;\n"}},
        {"<script data-x='a>b'>x()</script>", {"x()"}},
        {"<scripts>no</scripts><script>yes</script>", {"yes"}},
        {"<script src=main.js></script>", {}},
        {"<script>one</script><p></p><script>two</script>", {"one", "two"}},
        {"<script>never closed", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.expected) << c.html;
}

TEST(ComputeScriptHashes, HashesThePageScriptWithLfLineEnds) {
    auto crlf = compute_script_hashes("", "a();\r\nb();\r\n");
    auto lf = compute_script_hashes("", "a();\nb();\n");
    ASSERT_TRUE(crlf && lf);
    EXPECT_EQ(crlf->every_page, lf->every_page);
    EXPECT_EQ(lf->every_page.front(), csp_script_hash("a();\nb();\n"));
}

TEST(ComputeScriptHashes, IndexHashesFollowTheDocument) {
    auto h = compute_script_hashes("<script src=\"main.js\"></script><script>go()</script>", "");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->index_page, std::vector<std::string>{csp_script_hash("go()")});
}

// A hash written into the page that no longer matches its script fails the
// build rather than shipping a policy that blocks (or admits) the wrong code.
TEST(ComputeScriptHashes, StaleDeclaredHashFails) {
    // The same hash goes into both pages: it fits go() in the first, while the second page's
    // script is go(1).
    std::string good = csp_script_hash("go()");
    std::string page_ok = "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self' " + good +
                          "\"><script>go()</script>";
    EXPECT_TRUE(compute_script_hashes(page_ok, ""));
    // The lower-case header name also checks that the meta element is found whatever its case; if
    // it were overlooked, no hash would be compared and the stale page would pass.
    std::string page_stale = "<meta http-equiv=\"content-security-policy\" content=\"script-src " + good +
                             "\"><script>go(1)</script>";
    auto r = compute_script_hashes(page_stale, "");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("stale"), std::string::npos);
}

TEST(Brotli, RoundTripsAndRejectsWrongSizeOrGarbage) {
    std::string text(5000, 'x');
    // The long run makes the text sure to shrink; the tail adds multi-byte UTF-8 and a closing
    // script tag, which must come back byte for byte.
    text += "tail \xe2\x80\xa8 \"</script>\"";
    auto packed = brotli_compress(text);
    ASSERT_FALSE(packed.empty());
    EXPECT_LT(packed.size(), text.size());
    auto back = brotli_decompress(packed.data(), packed.size(), text.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
    // The size must match exactly: one byte too few or too many is an error, not a truncated or
    // short result.
    EXPECT_FALSE(brotli_decompress(packed.data(), packed.size(), text.size() - 1));
    EXPECT_FALSE(brotli_decompress(packed.data(), packed.size(), text.size() + 1));
    const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
    EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage, 10));
}

TEST(WindowIcon, IsOpaqueInsideAndTransparentAtTheCorners) {
    auto px = draw_window_icon();
    ASSERT_EQ(px.size(), 262144u);
    EXPECT_EQ(px[3], 0);                                  // top-left corner
    // Row 128, column 128, with + 3 selecting alpha in RGBA order.
    EXPECT_EQ(px[(128 * ICON_SIZE + 128) * 4 + 3], 255);  // centre
}

}  // namespace
}  // namespace qmx::page_pack
