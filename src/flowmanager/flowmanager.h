// flowmanager — the flow engine: kinds, messages, the flow graph and its
// stored form, tool permissions and the block factory. Block kinds live in
// flowmanager/blocks and enter the factory at start-up; the engine never
// includes a block.
//
//   kinds.h            TypeBlock, TypeConnection, TypeMessage, their names
//   value.h            Value, the loose value of parameters, labels and stores
//   param_records.h    BlockLLMLabelOption, ExtractionClassDef
//   tool_permission.h  ToolPermission, Merge, ParseToolPermissionMap
//   message.h          FlowMessageType, DefaultFlowMessage, LLMFlowMessage, traces
//   shared_list.h      SharedList, the list a trace is kept in, shared between copies
//   activity_event.h   ActivityEvent, what a block's activity record says
//   block.h            BlockType, BlockActivityCallbackData, InputChannelRecord
//   palette.h          StudioBlockDefinition and the connector handles
//   block_factory.h    RegisterBlockKind, NewBlock, StudioBlockDefinitions
//   flow_file.h        FlowStorageFormat, ParseFlowDocument, WriteFlowDocument
//   flow.h             Flow, FlowType, Connection, NewFlow
//   preview.h          CutUtf8, Preview
#pragma once

#include "flowmanager/activity_event.h"
#include "flowmanager/block.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/flow.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/kinds.h"
#include "flowmanager/message.h"
#include "flowmanager/palette.h"
#include "flowmanager/param_records.h"
#include "flowmanager/preview.h"
#include "flowmanager/shared_list.h"
#include "flowmanager/tool_permission.h"
#include "flowmanager/value.h"
