// What a cancelled run hands its owner beside the cancellation.
#pragma once

#include <vector>

#include "flowmanager/message.h"

namespace flowmanager {

// The detail of a run's ErrFlowCanceled: the messages that had reached Output blocks
// before it was cancelled, which its owner may still show.
struct AnswersBeforeCancel {
  std::vector<MessagePtr> answers;
};

}  // namespace flowmanager
