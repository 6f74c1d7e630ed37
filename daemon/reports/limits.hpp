#pragma once
// The rules every posted or edited report passes: its title, body, tags and the names and media
// types of its attachments. Pure; the request handlers answer their error texts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace wendro::daemon::reports {

inline constexpr std::size_t kMaxTitleChars = 200;
inline constexpr std::size_t kMaxBodyBytes = 262144;
inline constexpr std::size_t kMaxTags = 10;
inline constexpr std::size_t kMaxTagChars = 32;
inline constexpr std::size_t kMaxAttachments = 20;
inline constexpr std::size_t kMaxAttachmentNameChars = 120;

// Trimmed, at most 200 characters. Error: "report title must not be empty".
Result<std::string> normalize_report_title(std::string_view title);
// Error: "report body is {} bytes; the limit is {} bytes".
Result<void> check_report_body(std::string_view body);
// Words joined by "-", lower-cased, commas and control characters dropped, at most 32
// characters kept.
std::string normalize_report_tag(std::string_view tag);
// Each tag normalised; empty ones and repeats dropped, the first kept.
std::vector<std::string> normalize_report_tags(const std::vector<std::string>& tags);
// The normalised list. Error: "a report holds at most {} tags".
Result<std::vector<std::string>> check_report_tags(const std::vector<std::string>& tags);
// The last path component, control characters dropped, at most 120 characters, trimmed,
// leading dots removed: a name can never climb out of the report's folder. Error: "attachment
// name must not be empty".
Result<std::string> clean_attachment_name(std::string_view name);
// "type/subtype" of letters, digits, "+", "-" and ".", lower-cased; anything else is
// "application/octet-stream".
std::string normalize_attachment_mime(std::string_view mime);

}  // namespace wendro::daemon::reports
