// A picture's text in pieces: the encoder's kept parts, shared with it until
// the reader lets go, between the texts written for this picture alone. A
// reader that can write pieces (a pipe) sends a book of thousands without
// first copying it into one string. Measured by BM_TwsOrderDay
// (tws_order_day_bench), whose quillmex-cmd writes each picture in pieces.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qmx {

class PictureText {
public:
    using Kept = std::shared_ptr<const std::string>;

    PictureText() = default;
    explicit PictureText(std::string whole) : start_(std::move(whole)) {}
    PictureText(std::string start, std::vector<Kept> kept, std::string end)
        : start_(std::move(start)), kept_(std::move(kept)), end_(std::move(end)) {}

    std::size_t size() const {
        std::size_t n = start_.size() + end_.size();
        for (const auto& k : kept_) n += k->size();
        return n;
    }
    // Each piece in order; valid while this text lives.
    template <class F>
    void for_each_piece(F&& piece) const {
        piece(start_);
        for (const auto& k : kept_) piece(*k);
        piece(end_);
    }
    // The whole text in one string, grown from the first piece in place.
    std::string joined() && {
        const std::size_t whole = size();
        std::string out = std::move(start_);
        out.reserve(whole);
        for (const auto& k : kept_) out.append(*k);
        out.append(end_);
        return out;
    }

private:
    std::string start_;
    std::vector<Kept> kept_;  // never null
    std::string end_;
};

}  // namespace qmx
