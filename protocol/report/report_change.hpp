#pragma once
// A change to one report as nodes pass it on.

#include <optional>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/report/report.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct ReportChange {
  struct Upserted {
    Report report;
    bool operator==(const Upserted&) const = default;
  };
  struct Deleted {
    Uuid report_id;
    bool operator==(const Deleted&) const = default;
  };
  struct Read {
    std::optional<Uuid> node_id;
    std::vector<Uuid> report_ids;  // may hold an id twice
    bool operator==(const Read&) const = default;
  };
  std::variant<Upserted, Deleted, Read> v;
  bool operator==(const ReportChange&) const = default;
};
REC_DECLARE(ReportChange::Upserted)
REC_DECLARE(ReportChange::Deleted)
REC_DECLARE(ReportChange::Read)
REC_DECLARE(ReportChange)

}  // namespace wendro
