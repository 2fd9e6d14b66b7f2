/*
 * Builds gzip members in memory around Beast's raw deflate stream: a ten-byte header, the
 * compressed data, then the CRC-32 and the uncompressed length. One function compresses its whole
 * input in a single call. The other feeds the same piece through one deflater again and again and
 * updates the checksum as it goes, so the expanded text is not built. Both throw
 * std::runtime_error when deflate fails.
 */
#include "testing/fake_dxtrade/gzip.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <boost/beast/zlib/deflate_stream.hpp>

namespace qmx::fake {

namespace {

uint32_t crc32_update(uint32_t c, std::string_view data);

// The starting value and the final inversion stay outside crc32_update, so that it can be chained
// over several pieces.
uint32_t crc32(std::string_view data) { return crc32_update(0xFFFFFFFFu, data) ^ 0xFFFFFFFFu; }

uint32_t crc32_update(uint32_t c, std::string_view data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c;
}

void put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string gzip_compress(std::string_view data) {
    namespace zlib = boost::beast::zlib;
    zlib::deflate_stream deflater;  // raw deflate, as gzip wraps it
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
    // Sized from the deflater's own upper bound, so that one finishing write can hold all the
    // output.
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

std::string gzip_compress_repeated(std::string_view piece, std::uint64_t times) {
    namespace zlib = boost::beast::zlib;
    zlib::deflate_stream deflater;
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
    std::string block(deflater.upper_bound(piece.size()) + 64, '\0');
    uint32_t crc = 0xFFFFFFFFu;
    boost::system::error_code ec;
    // Runs times + 1 passes: the extra one has no input and only finishes the stream, so times ==
    // 0 still gives a valid empty member.
    for (std::uint64_t i = 0; i <= times; ++i) {
        bool last = i == times;
        zlib::z_params zs;
        zs.next_in = piece.data();
        zs.avail_in = last ? 0 : piece.size();
        do {
            zs.next_out = block.data();
            zs.avail_out = block.size();
            deflater.write(zs, last ? zlib::Flush::finish : zlib::Flush::none, ec);
            // need_buffers only says that no progress was possible with the buffers given, so it
            // is not treated as a failure.
            if (ec && ec != zlib::error::end_of_stream && ec != zlib::error::need_buffers)
                throw std::runtime_error("gzip: " + ec.message());
            out.append(block.data(), block.size() - zs.avail_out);
        } while (zs.avail_in > 0 || (last && ec != zlib::error::end_of_stream));
        if (!last) crc = crc32_update(crc, piece);
    }
    put_le32(out, crc ^ 0xFFFFFFFFu);
    // The trailer keeps the length modulo 2^32: 1,048,576 bytes repeated 5000 times are
    // 5,242,880,000, stored as 947,912,704.
    put_le32(out, static_cast<uint32_t>(piece.size() * times));
    return out;
}

}  // namespace qmx::fake
