// SinkBody: a Beast body type for request bodies that are never stored. The parser hands
// each piece of the body, straight out of the connection's read buffer, to the handler's
// consumer; without one the body is read and dropped. Used by one request at a time.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>

#include "http/response_writer.h"
#include "sys/status.h"

namespace ziphost::http {

struct SinkBody {
  struct value_type {
    BodyConsumer* consumer = nullptr;  // null: the body is dropped
    Status refused;                    // what the consumer returned when it stopped the reading
  };

  class reader {
   public:
    template <bool kIsRequest, class Fields>
    reader(boost::beast::http::header<kIsRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      std::size_t used = 0;
      for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
        if (body_.consumer) {
          Status taken =
              body_.consumer->Take({static_cast<const char*>(piece.data()), piece.size()});
          if (!taken.ok()) {
            body_.refused = std::move(taken);
            ec = boost::asio::error::operation_aborted;
            return used;
          }
        }
        used += piece.size();
      }
      return used;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace ziphost::http
