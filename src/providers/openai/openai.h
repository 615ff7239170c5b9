// openai — the adapter for OpenAI-compatible chat-completion services.
//
//   wire.h       Params, Config and the request and answer records
//   transform.h  the request template, ApplyParams, the message transformer
//   client.h     Client with its image face, its stream, the error and
//                finish-reason mappers, the model listers, transcription
//                and Register()
#pragma once

#include "providers/openai/client.h"
#include "providers/openai/transform.h"
#include "providers/openai/wire.h"
