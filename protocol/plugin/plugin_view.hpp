#pragma once
// What a plugin's view program answers: a view document of blocks (headings, text, key-value
// lists, stats, badges, tables, buttons, forms, calendars, error notes) and a toast.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class PluginTone : std::uint8_t { Neutral, Info, Success, Warning, Danger };
REC_DECLARE(PluginTone)

// A short message for the user when a command finishes or a view answers.
struct PluginToast {
  std::string message;
  PluginTone tone = PluginTone::Neutral;
  bool operator==(const PluginToast&) const = default;
};
REC_DECLARE(PluginToast)

struct PluginKvItem {
  std::string label;
  std::string value;
  bool operator==(const PluginKvItem&) const = default;
};
REC_DECLARE(PluginKvItem)

struct PluginStat {
  std::string label;
  std::string value;
  PluginTone tone = PluginTone::Neutral;
  bool operator==(const PluginStat&) const = default;
};
REC_DECLARE(PluginStat)

struct PluginBadge {
  std::string text;
  PluginTone tone = PluginTone::Neutral;
  bool operator==(const PluginBadge&) const = default;
};
REC_DECLARE(PluginBadge)

// An action a user can trigger; `values` go with the action.
struct PluginButton {
  std::string label;
  std::string action;
  PluginTone tone = PluginTone::Neutral;
  std::optional<std::string> confirm;  // asked before the action runs
  std::map<std::string, std::string> values;
  bool operator==(const PluginButton&) const = default;
};
REC_DECLARE(PluginButton)

struct PluginTableRow {
  std::vector<std::string> cells;
  std::vector<PluginButton> actions;
  bool operator==(const PluginTableRow&) const = default;
};
REC_DECLARE(PluginTableRow)

enum class PluginFieldKind : std::uint8_t { Text, Password, Textarea, Number, Select, Checkbox };
REC_DECLARE(PluginFieldKind)

struct PluginFieldOption {
  std::string value;
  std::string label;
  bool operator==(const PluginFieldOption&) const = default;
};
REC_DECLARE(PluginFieldOption)

struct PluginField {
  std::string name;
  std::string label;
  PluginFieldKind kind{};
  std::optional<std::string> value;
  std::optional<std::string> placeholder;
  std::vector<PluginFieldOption> options;  // the choices of a select field
  bool required = false;
  bool operator==(const PluginField&) const = default;
};
REC_DECLARE(PluginField)

// One marked day of a calendar; `date` is kept as the plugin wrote it.
struct PluginCalendarDay {
  std::string date;
  PluginTone tone = PluginTone::Neutral;
  std::optional<std::string> label;
  bool outline = false;
  bool dot = false;
  bool operator==(const PluginCalendarDay&) const = default;
};
REC_DECLARE(PluginCalendarDay)

struct PluginBlock {
  struct Heading {
    std::string text;
    bool operator==(const Heading&) const = default;
  };
  struct Markdown {
    std::string text;
    bool operator==(const Markdown&) const = default;
  };
  struct Kv {
    std::vector<PluginKvItem> items;
    bool operator==(const Kv&) const = default;
  };
  struct Stats {
    std::vector<PluginStat> items;
    bool operator==(const Stats&) const = default;
  };
  struct Badges {
    std::vector<PluginBadge> items;
    bool operator==(const Badges&) const = default;
  };
  struct Table {
    std::vector<std::string> columns;
    std::vector<PluginTableRow> rows;
    bool operator==(const Table&) const = default;
  };
  struct Buttons {
    std::vector<PluginButton> items;
    bool operator==(const Buttons&) const = default;
  };
  struct Form {
    std::vector<PluginField> fields;
    PluginButton submit;
    bool operator==(const Form&) const = default;
  };
  struct Calendar {
    std::string start;  // not checked as a date
    std::uint8_t months = 1;
    std::vector<PluginCalendarDay> days;
    std::vector<PluginButton> select;
    bool operator==(const Calendar&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<Heading, Markdown, Kv, Stats, Badges, Table, Buttons, Form, Calendar, Error> v;
  bool operator==(const PluginBlock&) const = default;
};
REC_DECLARE(PluginBlock::Heading)
REC_DECLARE(PluginBlock::Markdown)
REC_DECLARE(PluginBlock::Kv)
REC_DECLARE(PluginBlock::Stats)
REC_DECLARE(PluginBlock::Badges)
REC_DECLARE(PluginBlock::Table)
REC_DECLARE(PluginBlock::Buttons)
REC_DECLARE(PluginBlock::Form)
REC_DECLARE(PluginBlock::Calendar)
REC_DECLARE(PluginBlock::Error)
REC_DECLARE(PluginBlock)

struct PluginViewDoc {
  std::optional<std::string> title;
  std::vector<PluginBlock> blocks;
  std::optional<std::uint32_t> refresh_secs;  // none: no automatic refresh
  bool operator==(const PluginViewDoc&) const = default;
};
REC_DECLARE(PluginViewDoc)

struct PluginViewReply {
  std::optional<PluginViewDoc> view;  // none when the plugin only sends a toast
  std::optional<PluginToast> toast;
  bool operator==(const PluginViewReply&) const = default;
};
REC_DECLARE(PluginViewReply)

}  // namespace wendro
