#include <mutex>

#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/icons.h"

namespace flowmanager::blocks {
namespace {

// The parts of a palette entry that come from the kind tables rather than the
// kind's own constants.
StudioBlockDefinition Complete(StudioBlockDefinition entry, TypeBlock kind, std::string_view icon) {
  entry.display_name = String(kind);
  entry.icon = std::string(icon);
  return entry;
}

base::Status RegisterAll() {
  TRY(RegisterBlockKind(BlockTypeGenImage, NewGenImageBlockFromParams,
                        Complete(GenImagePaletteEntry(), BlockTypeGenImage, kGenImageIcon)));
  TRY(RegisterBlockKind(BlockTypeInput, NewInputBlockFromParams,
                        Complete(InputPaletteEntry(), BlockTypeInput, kInputIcon)));
  TRY(RegisterBlockKind(BlockTypeOutput, NewOutputBlockFromParams,
                        Complete(OutputPaletteEntry(), BlockTypeOutput, kOutputIcon)));
  TRY(RegisterBlockKind(BlockTypeLLM, NewLLMBlockFromParams,
                        Complete(LLMPaletteEntry(), BlockTypeLLM, kLLMIcon)));
  TRY(RegisterBlockKind(BlockTypeEmit, NewEmitBlockFromParams,
                        Complete(EmitPaletteEntry(), BlockTypeEmit, kEmitIcon)));
  TRY(RegisterBlockKind(BlockTypeExpression, NewExpressionBlockFromParams,
                        Complete(ExpressionPaletteEntry(), BlockTypeExpression, kExpressionIcon)));
  TRY(RegisterBlockKind(BlockTypeUndo, NewUndoBlockFromParams,
                        Complete(UndoPaletteEntry(), BlockTypeUndo, kUndoIcon)));

  TRY(RegisterBlockKind(BlockTypeLLMLabel, NewLLMLabelBlockFromParams,
                        Complete(LabelPaletteEntry(), BlockTypeLLMLabel, kLabelIcon)));
  TRY(RegisterBlockKind(BlockTypeLLMExtract, NewLLMExtractBlockFromParams,
                        Complete(ExtractPaletteEntry(), BlockTypeLLMExtract, kExtractIcon)));
  return base::Ok();
}

}  // namespace

base::Status RegisterBlockKinds() {
  static std::once_flag once;
  static base::Status status;
  std::call_once(once, [] { status = RegisterAll(); });
  return status;
}

}  // namespace flowmanager::blocks
