// The fixed description of the application handed to the window shell: who
// it is, its one window, the policy the page runs under, the page itself and
// the bridge script injected into it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_page.hpp"

namespace qmx::gui {

inline constexpr std::string_view PRODUCT_NAME = "quillmex";
inline constexpr std::string_view CONTEXT_VERSION = "0.9.0";
inline constexpr std::string_view APP_IDENTIFIER = "com.brastmoor.quillmex";
inline constexpr std::string_view PACKAGE_NAME = "quillmex-gui";
inline constexpr std::string_view BASE_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline';";
// What the page never uses, and default-src would not cover (base-uri,
// form-action) or would admit from its own origin: plug-ins, a changed base
// for its URLs, form posts and frames.
inline constexpr std::string_view LOCKED_POLICY =
    " object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";
inline constexpr std::string_view PAGE_SCHEME = "quillmex";
inline constexpr std::string_view PAGE_ORIGIN = "quillmex://app";
inline constexpr std::string_view START_PATH = "/index.html";

struct WindowSpec {
    std::string label = "main";
    std::string title = "quillmex";
    int width = 1000;
    int height = 620;
    int min_width = 900;
    int min_height = 500;
    bool resizable = true;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowSpec window;
    std::span<const EmbeddedAsset> assets;
    std::vector<std::string> every_page_hashes;
    std::vector<std::string> index_page_hashes;
    std::string bridge_script;
    std::span<const unsigned char> icon_rgba;  // ICON_SIDE x ICON_SIDE
};

inline constexpr int ICON_SIDE = 256;

// Assembles the context around the page the run step hands over.
AppContext build_context(std::span<const EmbeddedAsset> assets, PageScriptHashes hashes,
                         std::span<const unsigned char> icon_rgba);

// The Content-Security-Policy header for a served path: the base policy with
// its script-src and the locked directives for "/index.html", nothing for the
// other files.
std::string policy_for_path(const AppContext& ctx, std::string_view path);

}  // namespace qmx::gui
