// The route table of the whole HTTP interface; there is no other route.
#pragma once

#include <span>

#include "app/router.h"

namespace quill {

std::span<const Route> route_table();

}  // namespace quill
