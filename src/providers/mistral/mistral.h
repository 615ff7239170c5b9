// mistral — the adapter for the chat-completions dialect of the Mistral service.
//
//   wire.h       Params, Config and the request and answer records
//   transform.h  the request template, ApplyParams, the message transformer
//   client.h     Client with its image face, its stream, the error and
//                finish-reason mappers, the model listers and Register()
#pragma once

#include "providers/mistral/client.h"
#include "providers/mistral/transform.h"
#include "providers/mistral/wire.h"
