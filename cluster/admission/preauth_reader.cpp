/*
 * Wraps each read of the inner stream in a check: read_some trims the buffers, starts the inner
 * read and judges the bytes on completion, first by the running total and then by the scanner. A
 * refusal starts as a reason text, becomes a number in code_of and is turned back into text by
 * PreAuthCategory. Once flags_->accepted is set, reads are neither trimmed nor judged.
 */
#include "cluster/admission/preauth_reader.hpp"

#include <fmt/format.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_category.hpp>

namespace wendro::cluster {
namespace {

// An invalid-data error whose message is the refusal: the hello phase shows it as it is.
class PreAuthCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "wendro.preauth"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 1: return PreAuthReader::refusal_text("peer sent more than the pre-auth budget");
      case 2: return PreAuthReader::refusal_text("upgrade request starts with an empty line");
      case 3: return PreAuthReader::refusal_text("upgrade request has a bare LF line ending");
      default: return PreAuthReader::refusal_text("frame declares more than the pre-auth budget");
    }
  }
};
// Error categories compare by identity, so is_preauth_refusal works because every refusal here is
// built with this one object.
const PreAuthCategory kCategory;

// The texts must match those in read_some and the scanner to the letter: a new or reworded reason
// falls through to 4 and is then shown as the oversized frame.
int code_of(std::string_view reason) {
  if (reason == "peer sent more than the pre-auth budget") return 1;
  if (reason == "upgrade request starts with an empty line") return 2;
  if (reason == "upgrade request has a bare LF line ending") return 3;
  return 4;
}

}  // namespace

bool is_preauth_refusal(const net::error_code& ec) { return ec && ec.category() == kCategory; }

std::string PreAuthReader::refusal_text(std::string_view reason) {
  return fmt::format("{} before its handshake was accepted (budget {} bytes)", reason, kPreAuthBudget);
}

void PreAuthReader::read_some(const net::MutableBuffers& buffers, net::IoHandler handler) {
  // Never more than one byte past the budget: a stranger cannot make one read pull in more.
  net::MutableBuffers list = buffers;
  if (!flags_->accepted) {
    // With total_ at 262,140 the room is 5: buffers of 3 and 10 bytes become 3 and 2, and the list
    // ends there. The one extra byte is what lets the total exceed the budget and be noticed.
    std::uint64_t room = total_ <= kPreAuthBudget ? kPreAuthBudget - total_ + 1 : 1;
    for (std::size_t i = 0; i < list.count; ++i) {
      if (list.items[i].size() > room) list.items[i] = boost::asio::mutable_buffer(list.items[i].data(), room);
      room -= list.items[i].size();
      if (room == 0) list.count = i + 1;
    }
  }
  // The read below ends the caller's operation: a cancellation of that reaches it.
  const auto slot = handler.get_cancellation_slot();
  auto done = [this, list, handler = std::move(handler)](net::error_code ec, std::size_t n) mutable {
    // Acceptance is tested again here because it may have come while the read was pending.
    if (ec || flags_->accepted) return handler(ec, n);
    total_ += n;
    std::optional<std::string_view> reason;
    if (total_ > kPreAuthBudget) {
      reason = "peer sent more than the pre-auth budget";
    } else {
      std::size_t left = n;
      for (std::size_t i = 0; i < list.count && left > 0 && !reason; ++i) {
        // The read may fill only part of the list: 5 bytes over buffers of 3 and 10 are scanned as
        // 3 and 2.
        std::size_t take = std::min(left, list.items[i].size());
        reason = scanner_.parse_upgrade_request({static_cast<const char*>(list.items[i].data()), take});
        left -= take;
      }
    }
    if (reason) {
      // Set before the handler runs, so that code resumed by it already sees the violation.
      flags_->violated = true;
      return handler(net::error_code(code_of(*reason), kCategory), 0);
    }
    handler(ec, n);
  };
  inner_->async_read_some(list, boost::asio::bind_cancellation_slot(slot, std::move(done)));
}

void PreAuthReader::write_some(const net::ConstBuffers& buffers, net::IoHandler handler) {
  inner_->async_write_some(buffers, std::move(handler));
}

void PreAuthReader::teardown(boost::beast::role_type role, net::DoneHandler handler) {
  inner_->async_teardown(role, std::move(handler));
}

}  // namespace wendro::cluster
