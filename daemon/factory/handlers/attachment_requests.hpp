#pragma once
// A card's image: an upload staged on this node stored in the node's attachments folder under
// the project's store ("factory-{project}"), readable by the OS account the project's runs work
// as, so its agents can open it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "util/error.hpp"

namespace wendro::factory {

struct AttachmentStore {
  std::filesystem::path folder;  // the node's attachments folder; empty: images are not kept here
  // The staged upload's file, or why it is gone.
  std::function<Result<std::filesystem::path>(const Uuid& upload_id)> staged_upload;
};

// The stored image's path, or why not ("the image was not saved" over a failed write).
Result<std::string> save_factory_attachment(const FactoryEngine& engine, const AttachmentStore& store,
                                            const client_message::SaveFactoryAttachment& request,
                                            const std::optional<std::string>& default_user);

}  // namespace wendro::factory
