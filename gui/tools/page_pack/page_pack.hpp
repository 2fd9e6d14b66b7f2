// Build-time packing of the page: the script hashes the window's content
// security policy admits, and Brotli compression of the embedded files.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::page_pack {

// The text with every CR LF turned into LF.
std::string with_lf_line_ends(std::string_view text);

// The policy's own form of a script hash: "'sha256-" + Base64(SHA-256) + "'".
std::string csp_script_hash(std::string_view script);

// The exact text between the tags of every inline <script> element (one
// without a src attribute), in document order.
std::vector<std::string> inline_scripts(std::string_view html);

// Every 'sha256-...' source the document's own Content-Security-Policy meta
// elements declare; these must match the real scripts or the build fails.
std::vector<std::string> declared_script_hashes(std::string_view html);

// Hashes for the policy: the page script's hash and those of index.html's
// inline scripts. Fails when index.html declares a hash of its own that no
// longer matches its scripts.
struct ScriptHashes {
    std::vector<std::string> every_page;  // the page script, "/main.js"
    std::vector<std::string> index_page;  // index.html's inline scripts
};
std::expected<ScriptHashes, std::string> compute_script_hashes(std::string_view index_html, std::string_view main_js);

std::vector<std::uint8_t> brotli_compress(std::string_view data);
// The decoded bytes, or an error when the data is not Brotli or does not
// decode to exactly `size` bytes.
std::expected<std::string, std::string> brotli_decompress(const std::uint8_t* data, std::size_t n, std::size_t size);

}  // namespace qmx::page_pack
