// What a cancelled run hands its owner beside the cancellation.
#pragma once

#include <string>
#include <vector>

#include "flowmanager/message.h"

namespace flowmanager {

// The detail of a run's ErrFlowCanceled: the messages that had reached Output blocks
// before it was cancelled, and the words models had streamed when they were stopped
// mid-answer, which its owner may still show (the latter as cut off).
struct AnswersBeforeCancel {
  std::vector<MessagePtr> answers;
  std::vector<std::string> cut_off;
};

}  // namespace flowmanager
