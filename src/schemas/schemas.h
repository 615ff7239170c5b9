// The shared data model: genes and the items they offer, their call answers
// and statistics, gene settings, chat records and model capabilities.
#pragma once

#include "schemas/chat.h"                // ChatMessage, ContentPart, Tool, ChatResponse, ...
#include "schemas/error_record.h"        // ErrorRecord
#include "schemas/gene_setting.h"        // GeneSetting
#include "schemas/input_schema.h"        // MCPInputSchema, Prompt, Resource (listings)
#include "schemas/items.h"               // MCPTool, MCPTask, MCPPrompt, MCPResource, MCPFlow
#include "schemas/json_fields.h"         // FromJson, FromJsonText, ToJsonText
#include "schemas/model_capabilities.h"  // ModelCapabilities, ProviderCapabilities
#include "schemas/responses.h"           // OrluneToolResponse, MCPToolResult, ...
#include "schemas/stats.h"               // ToolStats, PromptStats, ..., FlowStats
#include "schemas/tool_param.h"          // MCPToolParam, MCPToolParamType, MCPToolIcon
#include "schemas/wasm_gene.h"           // WASMGene
#include "schemas/wasm_handles.h"        // WasmHandle and its three kinds
