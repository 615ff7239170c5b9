// The error of an answer whose status says the service refused the request.
#pragma once

#include <string_view>

#include "base/error.h"

namespace clients {

// "unexpected status code: 401: <the service's own message>": the message read from the
// error forms the dialects use, else the body as it came (cut to a line's length); the
// status alone when the body is empty.
base::Error UnexpectedStatusError(int status, std::string_view body);

}  // namespace clients
