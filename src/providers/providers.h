// providers — the LLM provider layer's front: the client contract every
// dialect adapter fulfils, the image face and its request, and the registry
// that makes clients.
//
//   llm_provider.h      LLMProvider, ImageGenerator, AsImageGenerator
//   image_generation.h  ImageGenerationParams and the two image errors
//   images_endpoint.h   ImagesEndpoint: the OpenAI-style images endpoint several adapters share
//   registry.h          API types and named providers, and NewClient built on them
//   capability_registry.h  the model capability registry and its lookup by name
//   hosts.h                where each LLM service is reached
//   turn.h                 ChatTurns: the conversational turn every adapter shares
//   turn_client.h          TurnClient: the session operations every adapter forwards to it
//   event_stream.h         EventStream: the streamed request every adapter sends
#pragma once

#include "providers/capability_registry.h"
#include "providers/event_stream.h"
#include "providers/hosts.h"
#include "providers/image_generation.h"
#include "providers/images_endpoint.h"
#include "providers/llm_provider.h"
#include "providers/registry.h"
#include "providers/turn.h"
#include "providers/turn_client.h"
