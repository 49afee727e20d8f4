#pragma once
// The families' page of the stand-in report service: the published report as the families see
// it (class, date and teacher, the common sections, the classroom photos and videos, and one
// section per child with its notes and care lines), as a plain HTML page. Every text of the
// record is escaped.
#include <functional>
#include <string>

#include "utils/json_util.h"

namespace wh::devserver {

// The download address of one stored media record.
using MediaUrl = std::function<std::string(const Json& media)>;

// `media_records` maps media ids to the stored media records; ids it does not know are shown
// as "not available".
std::string families_page(const Json& record, const Json& media_records, const MediaUrl& media_url);

}  // namespace wh::devserver
