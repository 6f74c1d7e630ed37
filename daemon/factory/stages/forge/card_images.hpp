#pragma once
// A forge run's task card may show images the owner attached: files of the project's store in
// the node's attachments folder ("factory-{project}"), kept for the project's factory account
// and readable by it alone. A card that names another factory account for its run gets a copy
// of each image kept for that account, and the task's text points at the copies. Blocking.

#include <filesystem>
#include <string>

#include "util/error.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// The node's attachments folder, beside the factory's own folder.
std::filesystem::path card_attachments_folder(const std::filesystem::path& factory_dir);

// The copy of one attachment of the project's store in a new file of `scratch`; the path must
// name a file inside the store, opened without following a symbolic link.
Result<std::filesystem::path> stage_card_attachment(const std::filesystem::path& store, const std::string& path,
                                                    const std::filesystem::path& scratch);

// `text` with every card image of the project's store handed to `account`: an image that cannot
// be read from the store is logged and keeps its path; a copy that cannot be stored for the
// account fails ("could not hand a card image to the run's user").
Result<std::string> hand_card_images(const std::filesystem::path& attachments, const std::filesystem::path& scratch, const Uuid& project_id,
                                     const platform::Account& account, std::string text);

}  // namespace wendro::factory
