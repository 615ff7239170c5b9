#include "flowactivity/install.h"

namespace flowactivity {

void InstallFlowCallbacks(flowmanager::Flow* flow, const OwnerPtr& owner) {
  if (flow == nullptr || owner == nullptr) return;
  flow->SetConnectionCallback([owner](const flowmanager::ConnectionCallbackData& data) {
    owner->Deliver(ConnectionActivityHTML(data));
  });
  for (const flowmanager::BlockPtr& block : flow->GetBlocks())
    InstallBlockCallbacks(block.get(), owner);
}

void InstallBlockCallbacks(flowmanager::BlockType* block, const OwnerPtr& owner) {
  if (block == nullptr || owner == nullptr) return;
  // The callback lives in the block, so the block outlives it; a shared handle here
  // would keep the block alive through itself.
  block->SetCallback([block, owner](const flowmanager::BlockActivityCallbackData& data) {
    if (auto line = BlockActivityHTML(owner->style(), block->GetAvatar(), data)) {
      owner->Deliver(*line);
    }
  });
}

void TeardownFlowCallbacks(flowmanager::Flow* flow) {
  if (flow == nullptr) return;
  for (const flowmanager::BlockPtr& block : flow->GetBlocks())
    block->SetCallback([](const flowmanager::BlockActivityCallbackData&) {});
  flow->SetConnectionCallback([](const flowmanager::ConnectionCallbackData&) {});
}

}  // namespace flowactivity
