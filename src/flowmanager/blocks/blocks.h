// flowmanager::blocks — the block kinds of the flow engine.
//
//   genimage_block.h  BlockGenImage (Generate Image), GenImageSettings,
//                     NewGenImageBlockFromParams;
//                     its rules in genimage_sizes.h and genimage_copies.h
//   input_block.h   BlockInput (Input Channel), InputSettings, NewInputBlockFromParams
//   output_block.h  BlockOutput (Output Channel), OutputSettings, NewOutputBlockFromParams
//   llm_block.h     BlockLLMDefault (LLM), LLMSettings, NewLLMBlockFromParams
//   emit_block.h    BlockEmit, EmitSettings, NewEmitBlockFromParams
//   expression_block.h  BlockExpression, NewBlockExpression, NewExpressionBlockFromParams
//   expression_functions.h  the Expression block's functions
//   redaction.h     reversible redaction and the "redactionMap" key
//   undo_block.h    BlockUndo, UndoSettings, NewUndoBlockFromParams
//   label_block.h   BlockLLMLabel (LLM Label), NewLLMLabelBlockFromParams
//   extract_block.h BlockLLMExtract (LLM Extract), NewLLMExtractBlockFromParams
//   grounding.h     where extraction quotes stand in the source text
//   block_base.h    BlockBase, what the kinds share
//   activity.h      Report: one event of a block to each of its listeners
//   block_events.h  BlockEvent, the typed events blocks report
//   event_words.h   the words each listener hears of an event
//   block_turns.h   BlockTurns: runs of one block one at a time
//   run_wait.h      waits that end with the run
//   params.h        readers of single parameters
#pragma once

#include "base/result.h"
#include "flowmanager/blocks/emit_block.h"
#include "flowmanager/blocks/expression_block.h"
#include "flowmanager/blocks/extract_block.h"
#include "flowmanager/blocks/genimage_block.h"
#include "flowmanager/blocks/input_block.h"
#include "flowmanager/blocks/label_block.h"
#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/blocks/output_block.h"
#include "flowmanager/blocks/undo_block.h"

namespace flowmanager::blocks {

// Enters every block kind's constructor and palette entry into the engine's
// tables. Start-up calls it once before any flow is built; later calls do
// nothing, so tests may call it freely.
base::Status RegisterBlockKinds();

}  // namespace flowmanager::blocks
