/*
 * Builds the shell's description of the application from fixed constants, the embedded files and
 * the script hashes, and renders the page's policy header from it. build_context copies names and
 * hashes into strings of its own but keeps the assets and the icon as spans, so their storage must
 * outlive the context. policy_for_path later reads the hash lists that build_context filled.
 */
#include "shell/app_context.hpp"

#include "shell/bridge_script.hpp"

namespace qmx::gui {

AppContext build_context(std::span<const EmbeddedAsset> assets, PageScriptHashes hashes,
                         std::span<const unsigned char> icon_rgba) {
    AppContext ctx;
    ctx.product_name = std::string(PRODUCT_NAME);
    ctx.version = std::string(CONTEXT_VERSION);
    ctx.identifier = std::string(APP_IDENTIFIER);
    ctx.assets = assets;
    ctx.every_page_hashes.assign(hashes.every_page.begin(), hashes.every_page.end());
    ctx.index_page_hashes.assign(hashes.index_page.begin(), hashes.index_page.end());
    ctx.bridge_script = std::string(bridge_script());
    // Only 256 x 256 x 4 = 262144 bytes are accepted; for another size the span stays empty.
    if (icon_rgba.size() == std::size_t(ICON_SIDE) * ICON_SIDE * 4) ctx.icon_rgba = icon_rgba;
    return ctx;
}

std::string policy_for_path(const AppContext& ctx, std::string_view path) {
    if (path != START_PATH) return {};
    std::string policy(BASE_POLICY);
    policy += " script-src 'self'";
    for (const std::string& h : ctx.every_page_hashes) policy += " " + h;
    for (const std::string& h : ctx.index_page_hashes) policy += " " + h;
    policy += ";";
    policy += LOCKED_POLICY;
    return policy;
}

}  // namespace qmx::gui
