/*
 * Extracts inline scripts and declared Content-Security-Policy hashes from an HTML page, computes
 * the hashes those scripts need, and compresses or restores data with Brotli. The HTML side is a
 * forward text scan, not a parser: a case-insensitive search finds a tag, read_attributes consumes
 * the rest of it, and the scan resumes behind what was consumed. compute_script_hashes joins these
 * steps and rejects a page whose declared hashes match no script. The functions share no state,
 * and the Brotli pair is independent of the HTML code.
 */
#include "page_pack/page_pack.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace qmx::page_pack {
namespace {

// Only the text is folded to lower case, so the word must be passed in lower case or it can never
// match.
bool iequals_at(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
    }
    return true;
}

std::size_t ifind(std::string_view text, std::string_view word, std::size_t from) {
    // Adding the word's length to i, rather than subtracting it from the text's size, keeps a text
    // shorter than the word from wrapping around; the loop then simply doesn't run.
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        if (iequals_at(text, i, word)) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One start tag's attributes: name (lower case) and value.
struct Attribute {
    std::string name;
    // Kept as written, with its case and any character references; empty both for a bare attribute
    // and for an empty quoted one.
    std::string value;
};

// Reads the attributes of a start tag beginning after its name at `pos`;
// answers the position after '>' (npos when the tag never closes).
std::size_t read_attributes(std::string_view html, std::size_t pos, std::vector<Attribute>& out) {
    // Each pass either returns at '>' or consumes at least one character, a stray '=' included, so
    // malformed tags cannot loop forever.
    while (pos < html.size()) {
        while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
        if (pos >= html.size()) break;
        if (html[pos] == '>') return pos + 1;
        Attribute a;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') {
            a.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[pos++])));
        }
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos])) ++pos;
            // A quoted value runs to the matching quote and may contain '>' or spaces. An unquoted
            // one ends at a space or '>', but keeps '/', so src=/a.js stays whole.
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                char q = html[pos++];
                std::size_t end = html.find(q, pos);
                if (end == std::string_view::npos) return std::string_view::npos;
                a.value = std::string(html.substr(pos, end - pos));
                pos = end + 1;
            } else {
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') a.value += html[pos++];
            }
        }
        out.push_back(std::move(a));
    }
    return std::string_view::npos;
}

bool has_attribute(const std::vector<Attribute>& attrs, std::string_view name) {
    return std::any_of(attrs.begin(), attrs.end(), [&](const Attribute& a) { return a.name == name; });
}

std::string base64(const unsigned char* data, std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes become four characters, rounded up: a 32-byte SHA-256 digest gives 34 / 3 * 4 =
    // 44, the last being one '=' because the final group holds two bytes.
    out.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < n) v |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < n) v |= data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? alphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace

std::string with_lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays, so "a\r\r\n" becomes
        // "a\r\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string csp_script_hash(std::string_view script) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_Digest(script.data(), script.size(), digest.data(), &len, EVP_sha256(), nullptr);
    // The single quotes belong to the result, which lets it be compared directly with what
    // declared_script_hashes returns.
    return "'sha256-" + base64(digest.data(), len) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while ((pos = ifind(html, "<script", pos)) != std::string_view::npos) {
        std::size_t after_name = pos + 7;
        if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>') {
            pos = after_name;  // e.g. <scripts>, not a script element
            continue;
        }
        std::vector<Attribute> attrs;
        std::size_t body = read_attributes(html, after_name, attrs);
        if (body == std::string_view::npos) break;
        std::size_t end = ifind(html, "</script", body);
        if (end == std::string_view::npos) break;
        // A script with a src attribute has no inline body to hash, but its end tag must still be
        // passed before the search goes on.
        if (!has_attribute(attrs, "src")) scripts.emplace_back(html.substr(body, end - body));
        pos = end + 8;
    }
    return scripts;
}

std::vector<std::string> declared_script_hashes(std::string_view html) {
    std::vector<std::string> hashes;
    std::size_t pos = 0;
    while ((pos = ifind(html, "<meta", pos)) != std::string_view::npos) {
        std::vector<Attribute> attrs;
        std::size_t next = read_attributes(html, pos + 5, attrs);
        if (next == std::string_view::npos) break;
        pos = next;
        bool is_csp = std::any_of(attrs.begin(), attrs.end(), [](const Attribute& a) {
            if (a.name != "http-equiv") return false;
            // iequals_at only tests a prefix, so the length check (23 characters) is what rules
            // out longer names such as content-security-policy-report-only.
            return a.value.size() == 23 && iequals_at(a.value, 0, "content-security-policy");
        });
        if (!is_csp) continue;
        for (const Attribute& a : attrs) {
            if (a.name != "content") continue;
            std::size_t at = 0;
            while ((at = a.value.find("'sha256-", at)) != std::string::npos) {
                std::size_t close = a.value.find('\'', at + 1);
                if (close == std::string::npos) break;
                // Both quotes are included: at is the opening one and close the closing one, hence
                // the + 1.
                hashes.push_back(a.value.substr(at, close - at + 1));
                at = close + 1;
            }
        }
    }
    return hashes;
}

std::expected<ScriptHashes, std::string> compute_script_hashes(std::string_view index_html, std::string_view main_js) {
    ScriptHashes out;
    out.every_page.push_back(csp_script_hash(with_lf_line_ends(main_js)));
    for (const std::string& s : inline_scripts(index_html)) out.index_page.push_back(csp_script_hash(s));
    for (const std::string& declared : declared_script_hashes(index_html)) {
        auto known = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), declared) != list.end();
        };
        // The check runs one way: a declared hash without a script is an error, while a script
        // without a declared hash is just returned in the lists.
        if (!known(out.index_page) && !known(out.every_page)) {
            return std::unexpected("index.html declares the script hash " + declared +
                                   ", which matches none of its scripts (stale hash)");
        }
    }
    return out;
}

std::vector<std::uint8_t> brotli_compress(std::string_view data) {
    std::size_t n = BrotliEncoderMaxCompressedSize(data.size());
    // The bound is 0 when it would not fit in size_t; the buffer then gets a guessed size, and
    // compression fails if that is too small.
    if (n == 0) n = data.size() + 1024;
    std::vector<std::uint8_t> out(n);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &n, out.data())) {
        // Even empty input compresses to at least one byte, so an empty result always means
        // failure.
        return {};
    }
    out.resize(n);
    return out;
}

std::expected<std::string, std::string> brotli_decompress(const std::uint8_t* data, std::size_t n, std::size_t size) {
    // One spare byte reveals data longer than announced.
    std::string probe(size + 1, '\0');
    // Holds the capacity going in and the decoded length coming out. With size 10, a stream of 11
    // bytes fits and is reported as a length mismatch, while one of 12 overflows the buffer and is
    // reported as invalid data.
    std::size_t got = probe.size();
    auto rc = BrotliDecoderDecompress(n, data, &got, reinterpret_cast<std::uint8_t*>(probe.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("not valid Brotli data"));
    if (got != size) {
        return std::unexpected("decoded " + std::to_string(got) + " bytes, expected " + std::to_string(size));
    }
    probe.resize(size);
    return probe;
}

}  // namespace qmx::page_pack
