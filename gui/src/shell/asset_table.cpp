/*
 * Finds an embedded file by comparing its path exactly, giving null when none matches, and unpacks
 * its Brotli data with the recorded plain size passed to the decoder.
 */
#include "shell/asset_table.hpp"

#include "page_pack/page_pack.hpp"

namespace qmx::gui {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    for (const EmbeddedAsset& a : assets) {
        if (a.path == path) return &a;
    }
    return nullptr;
}

std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
    return page_pack::brotli_decompress(asset.brotli.data(), asset.brotli.size(), asset.size);
}

}  // namespace qmx::gui
