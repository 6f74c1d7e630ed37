#pragma once
// A change to one report as nodes pass it on.

#include <optional>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct ReportChange {
  struct Upserted {
    rec::AnyJson report;  // the whole report record, carried as it came until its type is declared
  };
  struct Deleted {
    Uuid report_id;
  };
  struct Read {
    std::optional<Uuid> node_id;
    std::vector<Uuid> report_ids;
  };
  std::variant<Upserted, Deleted, Read> v;
};
REC_DECLARE(ReportChange::Upserted)
REC_DECLARE(ReportChange::Deleted)
REC_DECLARE(ReportChange::Read)
REC_DECLARE(ReportChange)

}  // namespace wendro
