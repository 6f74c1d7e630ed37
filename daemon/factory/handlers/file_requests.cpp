#include "daemon/factory/handlers/file_requests.hpp"

#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/rules/file_rules.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "util/crypto/bytes.hpp"
#include "util/crypto/hash.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using Ref = FactoryFileRef;

constexpr std::string_view kNoMirror =
    "the factory's Files tab reads the repository through its mirror, which this node does not keep yet";

Result<std::optional<std::string>> settings_text(const FactoryEngine& engine) {
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  return *defaults ? (*defaults)->factory_toml : std::nullopt;
}

const std::optional<std::string>& overlay_text(const FactoryProject& project, FactoryOverlayFile file) {
  return file == FactoryOverlayFile::Rules ? project.factory_toml : project.risk_toml;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool later_segment_hidden(std::string_view path) {
  const auto parts = segments(path);
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (parts[i].starts_with('.')) return true;
  return false;
}

// What the Files tab shows of a project's repository: its agent instructions, its ".wendro/"
// folder (not the chat files) and its agent definitions.
bool project_tab_shows(std::string_view path) {
  if (!is_plain_relative_path(path) || later_segment_hidden(path)) return false;
  if (path == "AGENTS.md" || path == "CLAUDE.md") return true;
  if (path.starts_with(".wendro/")) return !path.starts_with(".wendro/chat-files/");
  constexpr std::string_view kAgents = ".claude/agents/";
  return path.starts_with(kAgents) && path.ends_with(".md") && path.substr(kAgents.size()).find('/') == std::string_view::npos;
}

// A company repository's ".wendro/" files and its role prompts.
bool company_tab_shows(std::string_view path) {
  if (!is_plain_relative_path(path)) return false;
  if (path.starts_with(".wendro/")) return !later_segment_hidden(path);
  if (!path.ends_with(".md")) return false;
  for (auto part : segments(path))
    if (part.starts_with('.')) return false;
  return true;
}

Result<void> same_revision(const std::optional<std::string>& stored, const std::optional<std::string>& given, std::string_view what) {
  if (text_revision(stored) != given) return failf("{} changed since you opened it; reload it and edit again", what);
  return {};
}

}  // namespace

std::optional<std::string> text_revision(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return crypto::sha256_hex(crypto::as_bytes(*text));
}

Result<std::optional<ClientMessage>> rewrite_file_save(const FactoryEngine& engine, const cm::SaveFactoryFile& request) {
  std::optional<std::string> text = request.text;
  if (text && text::trim_unicode_space(*text).empty()) text.reset();
  if (std::holds_alternative<Ref::FactorySettings>(request.file.v)) {
    auto stored = settings_text(engine);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto r = same_revision(*stored, request.revision, "the factory settings"); !r) return std::unexpected(std::move(r.error()));
    return ClientMessage::make(cm::SaveFactoryDefaults{std::move(text), request.request_id});
  }
  if (const auto* overlay = std::get_if<Ref::ProjectOverlay>(&request.file.v)) {
    if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
    auto project = factory_project(engine, overlay->project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    const bool rules = overlay->file == FactoryOverlayFile::Rules;
    if (auto r = same_revision(overlay_text(*project, overlay->file), request.revision,
                               rules ? "the project's rules" : "the project's risk rules");
        !r)
      return std::unexpected(std::move(r.error()));
    cm::PatchFactoryProject patch;
    patch.project_id = overlay->project_id;
    patch.request_id = request.request_id;
    (rules ? patch.patch.factory_toml : patch.patch.risk_toml) = text.value_or("");
    return ClientMessage::make(std::move(patch));
  }
  return std::nullopt;
}

Result<ServerMessage> read_factory_file_request(const FactoryEngine& engine, const cm::ReadFactoryFile& request) {
  std::optional<std::string> text;
  if (std::holds_alternative<Ref::FactorySettings>(request.file.v)) {
    auto stored = settings_text(engine);
    if (!stored) return std::unexpected(std::move(stored.error()));
    text = std::move(*stored);
  } else if (const auto* overlay = std::get_if<Ref::ProjectOverlay>(&request.file.v)) {
    auto project = factory_project(engine, overlay->project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    text = overlay_text(*project, overlay->file);
  } else if (const auto* repo = std::get_if<Ref::ProjectRepo>(&request.file.v)) {
    if (!project_tab_shows(repo->path)) return failf("the Files tab does not show {}", repo->path);
    return fail(std::string(kNoMirror));
  } else if (const auto* company = std::get_if<Ref::CompanyRepo>(&request.file.v)) {
    if (!company_tab_shows(company->path)) return failf("the Files tab does not show {}", company->path);
    return fail(std::string(kNoMirror));
  } else {
    return fail("the folder team's files are kept with its company, which this node does not run yet");
  }
  auto revision = text_revision(text);
  return ServerMessage::make(sm::FactoryFileText{request.request_id, request.file, std::move(text), std::move(revision), std::nullopt});
}

}  // namespace wendro::factory
