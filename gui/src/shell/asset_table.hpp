// Looking up and decoding the embedded page files. Each request decodes its
// file afresh; nothing decoded is kept.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_page.hpp"

namespace qmx::gui {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The file's bytes, or why they could not be decoded.
std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

}  // namespace qmx::gui
