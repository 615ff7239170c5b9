// anthropic — the adapter for the Messages API.
//
//   wire.h       Params, Config and the request and answer records
//   transform.h  the request template, ApplyParams, the message transformer
//   client.h     Client with its image face, its stream, the error and
//                finish-reason mappers, the model lister and Register()
#pragma once

#include "providers/anthropic/client.h"
#include "providers/anthropic/transform.h"
#include "providers/anthropic/wire.h"
