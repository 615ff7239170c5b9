#include <mutex>
#include <type_traits>

#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/flow_file.h"

namespace flowmanager::blocks {
namespace {

// The parts of a palette entry that come from the kind tables rather than the
// kind's own constants.
StudioBlockDefinition Complete(StudioBlockDefinition entry, TypeBlock kind, std::string_view icon) {
  entry.display_name = String(kind);
  entry.icon = std::string(icon);
  return entry;
}

// A kind that works without services, built from its parameters alone.
template <base::Result<BlockPtr> (*kFactory)(const std::string&, const std::string&, ParamsPtr)>
BlockFactory Plain() {
  return [](const std::string& name, const std::string& description, ParamsPtr parameters,
            const BlockServices&) { return kFactory(name, description, std::move(parameters)); };
}

// The stored parameters as a kind keeps them: read into its settings once and
// written back from them.
template <typename Settings>
base::Result<base::OrderedJson> AsRead(const base::OrderedJson& parameters) {
  return ToJson(Settings::FromJson(parameters), parameters);
}

// The stored parameters of a kind that only reads them: a file that is read and
// written back keeps its members as they were written, "max_size": "2048"
// included. A kind whose reader refuses the parameters refuses the block.
template <typename Settings>
base::Result<base::OrderedJson> ReadOnly(const base::OrderedJson& parameters) {
  if constexpr (std::is_same_v<decltype(Settings::FromJson(parameters)), Settings>) {
    (void)Settings::FromJson(parameters);
  } else {
    TRY(Settings::FromJson(parameters));
  }
  return parameters;
}

// The rules of the kinds that take what an LLM block takes.
BlockKindRules LLMRules(
    std::function<base::Result<base::OrderedJson>(const base::OrderedJson&)> read = nullptr) {
  return {.read_parameters = std::move(read),
          .accepts_input = LLMAcceptsInput,
          .sends_output = LLMSendsOutput};
}

base::Status RegisterAll() {
  TRY(RegisterBlockKind(BlockTypeGenImage, Plain<NewGenImageBlockFromParams>(),
                        Complete(GenImagePaletteEntry(), BlockTypeGenImage, kGenImageIcon),
                        {.read_parameters = AsRead<GenImageSettings>,
                         .accepts_input = GenImageAcceptsInput,
                         .sends_output = GenImageSendsOutput}));
  TRY(RegisterBlockKind(BlockTypeInput, Plain<NewInputBlockFromParams>(),
                        Complete(InputPaletteEntry(), BlockTypeInput, kInputIcon),
                        {.read_parameters = ReadOnly<InputSettings>}));
  TRY(RegisterBlockKind(BlockTypeOutput, Plain<NewOutputBlockFromParams>(),
                        Complete(OutputPaletteEntry(), BlockTypeOutput, kOutputIcon),
                        {.read_parameters = ReadOnly<OutputSettings>}));
  TRY(RegisterBlockKind(BlockTypeLLM, NewLLMBlockFromParams,
                        Complete(LLMPaletteEntry(), BlockTypeLLM, kLLMIcon),
                        LLMRules(ReadOnly<LLMSettings>)));
  TRY(RegisterBlockKind(BlockTypeEmit, Plain<NewEmitBlockFromParams>(),
                        Complete(EmitPaletteEntry(), BlockTypeEmit, kEmitIcon),
                        {.read_parameters = ReadOnly<EmitSettings>}));
  TRY(RegisterBlockKind(BlockTypeExpression, Plain<NewExpressionBlockFromParams>(),
                        Complete(ExpressionPaletteEntry(), BlockTypeExpression, kExpressionIcon),
                        {.read_parameters = ReadOnly<ExpressionSettings>}));
  TRY(RegisterBlockKind(BlockTypeUndo, Plain<NewUndoBlockFromParams>(),
                        Complete(UndoPaletteEntry(), BlockTypeUndo, kUndoIcon),
                        {.read_parameters = ReadOnly<UndoSettings>}));

  TRY(RegisterBlockKind(BlockTypeLLMLabel, NewLLMLabelBlockFromParams,
                        Complete(LabelPaletteEntry(), BlockTypeLLMLabel, kLabelIcon),
                        LLMRules(AsRead<LabelSettings>)));
  TRY(RegisterBlockKind(BlockTypeLLMExtract, NewLLMExtractBlockFromParams,
                        Complete(ExtractPaletteEntry(), BlockTypeLLMExtract, kExtractIcon),
                        LLMRules(AsRead<ExtractSettings>)));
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
