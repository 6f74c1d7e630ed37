#pragma once
// Ledger lines: what a run's agent leaves for later runs of the same goal (`Finding:`), work the
// goal still needs (`Part:`) and notes for colleagues (`Message: <name>: <text>`), read from its
// final message outside code blocks; and the rules text that asks for them.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/board.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxFindings = 5;
inline constexpr std::size_t kMaxParts = 3;
inline constexpr std::size_t kMaxLedgerMessages = 3;

struct LedgerMessage {
  std::string to;
  std::string text;
  bool operator==(const LedgerMessage&) const = default;
};

struct LedgerLines {
  std::vector<std::string> findings;
  std::vector<std::string> parts;
  std::vector<LedgerMessage> messages;
  bool operator==(const LedgerLines&) const = default;
};

// The Message line is offered only when the project has colleagues.
std::string ledger_lines_rules(const std::vector<std::string>& colleagues);
LedgerLines read_ledger_lines(std::string_view message);

// The journal entries of a saved run: one "finding" entry by the run per finding text, and one
// "answer" entry by the owner per answer text; every other field is taken from `common`.
std::vector<FactoryCardEntry> finding_entries(const std::vector<std::string>& findings, const Uuid& item_id,
                                              const FactoryCardEntry& common);
std::vector<FactoryCardEntry> answer_entries(const std::vector<std::string>& answers, const FactoryCardEntry& common);

// 1 to 64 of ASCII letters, digits, "-", "." and "_".
bool is_colleague_name(std::string_view name);

}  // namespace wendro::factory
