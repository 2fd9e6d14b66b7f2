// The stream layer under the WebSocket stream that reads the answer to the
// upgrade before the WebSocket stream sees it. Beast reads a refused
// upgrade's body in full, making room for whatever length it declares; here
// an answer other than 101 ends at its head, which the client keeps for its
// status, reason and Location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace qmx {

// Beast's own limit for the head of the upgrade's answer.
inline constexpr std::uint32_t UPGRADE_HEAD_LIMIT = 8192;

using UpgradeAnswerHead = boost::beast::http::response_header<>;

template <class Next>
class UpgradeAnswerLayer {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit UpgradeAnswerLayer(Args&&... args) : next_(std::forward<Args>(args)...) {
        head_parser_.emplace();
        head_parser_->header_limit(UPGRADE_HEAD_LIMIT);
        head_parser_->skip(true);  // a body, if any, is not the client's business
    }

    Next& next_layer() { return next_; }
    const Next& next_layer() const { return next_; }
    executor_type get_executor() { return next_.get_executor(); }

    // The head of an answer other than 101, once one has come.
    const UpgradeAnswerHead* refusal() const { return refusal_ ? &*refusal_ : nullptr; }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        if (!head_parser_) return next_.async_read_some(buffers, std::forward<Handler>(handler));
        return boost::asio::async_compose<Handler, void(boost::beast::error_code, std::size_t)>(
            HeadRead<Buffers>{*this, buffers}, handler, next_);
    }

    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        return next_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    // One read of the next layer while the head is still coming: the same
    // bytes go to the head's parser first, and only a 101 is let through
    // whole.
    template <class Buffers>
    struct HeadRead {
        UpgradeAnswerLayer& layer;
        Buffers buffers;
        bool started = false;

        template <class Self>
        void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
            if (!started) {
                started = true;
                layer.next_.async_read_some(buffers, std::move(self));
                return;
            }
            if (!ec && layer.head_parser_) n = layer.take_head(boost::beast::buffers_prefix(n, buffers), ec);
            self.complete(ec, n);
        }
    };

    // How many of the bytes just read the WebSocket stream may see: all of
    // them while the head is incomplete or once it says 101, none (with an
    // error) when it is malformed or says anything else.
    template <class Bytes>
    std::size_t take_head(const Bytes& bytes, boost::beast::error_code& ec) {
        namespace http = boost::beast::http;
        std::size_t n = boost::asio::buffer_size(bytes);
        unread_.commit(boost::asio::buffer_copy(unread_.prepare(n), bytes));
        unread_.consume(head_parser_->put(unread_.data(), ec));
        if (ec == http::error::need_more) {
            ec = {};
            return n;
        }
        if (!ec && head_parser_->get().result_int() != 101) {
            refusal_.emplace(std::move(head_parser_->get().base()));
            ec = boost::beast::websocket::error::upgrade_declined;
        }
        head_parser_.reset();
        unread_ = {};
        return ec ? 0 : n;
    }

    Next next_;
    // Until the head has come: its parser and the bytes it has not taken yet.
    std::optional<boost::beast::http::response_parser<boost::beast::http::empty_body>> head_parser_;
    boost::beast::flat_buffer unread_;
    std::optional<UpgradeAnswerHead> refusal_;
};

template <class Next>
void teardown(boost::beast::role_type role, UpgradeAnswerLayer<Next>& layer, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, layer.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, UpgradeAnswerLayer<Next>& layer, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, layer.next_layer(), std::forward<Handler>(handler));
}

}  // namespace qmx
