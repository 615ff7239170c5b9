// The Gemini dialect: native generate-content requests built from the shared
// chat records.
#pragma once

#include "providers/gemini/client.h"     // IWYU pragma: export
#include "providers/gemini/images.h"     // IWYU pragma: export
#include "providers/gemini/response.h"   // IWYU pragma: export
#include "providers/gemini/schema.h"     // IWYU pragma: export
#include "providers/gemini/transform.h"  // IWYU pragma: export
