#include "testing/fake_dxtrade/gzip.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <boost/beast/zlib/deflate_stream.hpp>

namespace qmx::fake {

namespace {

uint32_t crc32(std::string_view data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string gzip_compress(std::string_view data) {
    namespace zlib = boost::beast::zlib;
    zlib::deflate_stream deflater;  // raw deflate, as gzip wraps it
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
    std::string block(deflater.upper_bound(data.size()) + 64, '\0');
    zlib::z_params zs;
    zs.next_in = data.data();
    zs.avail_in = data.size();
    zs.next_out = block.data();
    zs.avail_out = block.size();
    boost::system::error_code ec;
    deflater.write(zs, zlib::Flush::finish, ec);
    if (ec && ec != zlib::error::end_of_stream) throw std::runtime_error("gzip: " + ec.message());
    out.append(block.data(), zs.total_out);
    put_le32(out, crc32(data));
    put_le32(out, static_cast<uint32_t>(data.size()));
    return out;
}

}  // namespace qmx::fake
