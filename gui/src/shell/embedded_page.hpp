// The page as the build embedded it: three Brotli-compressed files, the
// policy's script hashes computed from them, and the window icon.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qmx::gui {

struct EmbeddedAsset {
    std::string_view path;  // served path, e.g. "/index.html"
    std::string_view mime;
    std::span<const unsigned char> brotli;
    std::size_t size;  // decoded bytes
};

struct PageScriptHashes {
    std::span<const std::string_view> every_page;  // the page script "/main.js"
    std::span<const std::string_view> index_page;  // index.html's inline scripts
};

// Defined in sources the build generates.
std::span<const EmbeddedAsset> embedded_assets();
PageScriptHashes embedded_script_hashes();
std::span<const unsigned char> embedded_window_icon();  // 256 x 256 RGBA

}  // namespace qmx::gui
