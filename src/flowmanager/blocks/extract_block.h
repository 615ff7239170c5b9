// The LLM Extract block: an LLM block whose tools are one extraction tool per
// configured class and a chunk reader, so the model can walk a long document
// and report entities by quote; the quotes are then grounded in the text.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/blocks/own_tools.h"
#include "flowmanager/param_records.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager::blocks {

// What one execution's tool calls share: the text they read and the list they
// fill. Tools find it by the session id their call carries.
struct ExtractionRun {
  std::mutex mu;
  std::string source;
  std::vector<Extraction> extractions;
};

class BlockLLMExtract : public OwnToolsBlock {
 public:
  BlockLLMExtract(std::string name, std::string description, ParamsPtr parameters,
                  Settings settings, const BlockServices& services, ExtractionClassList classes,
                  TextList extract_tools, std::int64_t chunk_size, std::int64_t chunk_overlap);
  ~BlockLLMExtract() override;

  ExecuteResult Execute(const MessagePtr& message) override;

  const ExtractionClassList& ExtractionClasses() const { return classes_; }
  const TextList& ExtractTools() const { return extract_tools_; }
  std::int64_t ChunkSize() const { return chunk_size_; }
  std::int64_t ChunkOverlap() const { return chunk_overlap_; }

 private:
  ExtractionClassList classes_;
  TextList extract_tools_;
  std::int64_t chunk_size_;
  std::int64_t chunk_overlap_;
  // Executions take turns: each opens the session its tools are found by.
  std::mutex exec_mu_;
  std::shared_ptr<ExtractionRun> current_;
  std::string current_session_;
};

// What an Extract block reads of its parameter table.
struct ExtractSettings {
  BlockLLMDefault::Settings llm;
  ExtractionClassList classes;
  std::int64_t chunk_size = 4000;
  std::int64_t chunk_overlap = 400;

  // From stored parameters, as ReadExtractSettings reads a table.
  static ExtractSettings FromJson(const base::OrderedJson& parameters);
};

// "extraction_classes" (ParseExtractionClasses), "chunk_size" and
// "chunk_overlap" (ParseIntParam), "retries", "timeout", "retrywait" and
// "systemmessage".
ExtractSettings ReadExtractSettings(const ValueMap* params);

// Registers the extraction and chunk tools with `tools` and builds the block
// on the client of `services`. A chunk size of 400 or less gives 4000, an
// overlap of 0 or less 400, one not below the chunk size a quarter of it.
base::Result<std::shared_ptr<BlockLLMExtract>> NewBlockLLMExtract(
    toolmanager::ToolManager& tools, std::string name, std::string description,
    ParamsPtr parameters, ExtractSettings settings, const BlockServices& services);

// The stored parameters with a list under "extraction_classes" written as the
// classes read.
base::OrderedJson ToJson(const ExtractSettings& settings, base::OrderedJson parameters);

// Reads the table once (ReadExtractSettings).
base::Result<BlockPtr> NewLLMExtractBlockFromParams(const std::string& name,
                                                    const std::string& description,
                                                    ParamsPtr parameters,
                                                    const BlockServices& services = {});

// The classes of a list of class objects, or of a JSON text holding one;
// elements that are no objects are skipped, anything else gives none.
ExtractionClassList ParseExtractionClasses(const Value* value);
// An integer above 0 from an integer, a float (truncated) or a decimal text.
std::int64_t ParseIntParam(const Value* value, std::int64_t fallback);
std::string BuildAttributeSchemaDescription(const std::vector<ExtractionClassAttribute>& attrs);
std::string BuildExtractionPrompt(std::string_view source, std::int64_t chars,
                                  std::int64_t chunk_size, const ExtractionClassList& classes);

StudioBlockDefinition ExtractPaletteEntry();

}  // namespace flowmanager::blocks
