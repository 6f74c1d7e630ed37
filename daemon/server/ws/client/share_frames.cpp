#include "daemon/server/ws/client/share_frames.hpp"

#include <algorithm>
#include <array>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::server {

namespace {

constexpr std::array<std::string_view, 5> kPassed{"error", "keepalive_ack", "factory_error", "factory_inspection",
                                                  "factory_action_result"};

}  // namespace

ShareFrameResult filter_share_frame(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return ShareDrop{};
  const bool answers_request = parsed->find("request_id") != nullptr;
  const json::Value* type = parsed->find("type");
  if (type && type->is_string()) {
    const auto& t = type->as_string();
    if (t.size() >= 5 && t.size() <= 24 && std::ranges::find(kPassed, t) != kPassed.end()) return SharePass{};
  }
  if (!answers_request) return ShareDrop{};
  json::Object refusal;
  refusal.push_back(json::Member{.key = "type", .value = json::Value("error")});
  refusal.push_back(json::Member{.key = "message", .value = json::Value(kShareRefusal)});
  return ShareReplace{json::to_compact(json::Value(std::move(refusal)))};
}

std::optional<std::string> share_frame_text(std::string text) {
  auto result = filter_share_frame(text);
  if (std::holds_alternative<SharePass>(result)) return text;
  if (auto* r = std::get_if<ShareReplace>(&result)) return std::move(r->text);
  return std::nullopt;
}

}  // namespace wendro::daemon::server
