// Mass-property records: moments and products of inertia, and a body's inertia.
#pragma once

#include "property/property.h"

namespace halvorn::dynamics {

// Fields live in the instance __dict__ (common/record.h).
struct Moments : property::WithConfig {};
struct Inertia : property::WithConfig {};

}  // namespace halvorn::dynamics
