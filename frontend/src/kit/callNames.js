// What a service call does, in the words a person knows, for the "… failed:" texts of
// failed calls. A method not listed here reads as its name split into words.
const NAMES = {
  CancelExecution: 'Stopping the flow',
  ClearActivityHistory: 'Clearing the activity',
  ClearConversationHistory: 'Clearing the conversation',
  DebugFlow: 'Debugging the flow',
  DeleteFlowSchedule: 'Removing the schedule',
  GetActivityHistory: 'Reading the activity',
  GetBlockPalette: 'Reading the blocks',
  GetConversationHistory: 'Reading the conversation',
  GetFlowDetails: 'Reading the flow',
  GetFlowSchedules: 'Reading the schedules',
  GetPromptParameters: 'Reading the prompt',
  GetPromptTextWithArgs: 'Filling in the prompt',
  GetProviderSelection: 'Reading the chosen provider',
  GetRunLog: 'Reading the run log',
  GetToolInventory: 'Listing the tools',
  Input: 'Sending the input',
  InteractiveCancelExecution: 'Stopping the flow',
  InteractiveCloseSession: 'Closing the interactive run',
  InteractiveFocusWindow: 'Showing the interactive window',
  InteractiveGetActivityHistory: 'Reading the activity',
  InteractiveGetConversation: 'Reading the conversation',
  InteractiveGetFlowContext: 'Reading the flow',
  InteractiveGetInfo: 'Reading the interactive run',
  InteractiveInput: 'Sending the input',
  InteractiveListSessions: 'Listing the interactive runs',
  ListAllFlows: 'Listing the flows',
  ListFlowSchedules: 'Listing the schedules',
  ListGeneFlows: 'Listing the gene flows',
  ListPrompts: 'Listing the prompts',
  ListRuns: 'Listing the runs',
  NewMCPServer: 'Adding the MCP server',
  OpenInteractiveRun: 'Opening the interactive run',
  OpenSchedulerMonitorForFlow: 'Opening the Schedule Manager',
  SaveFlow: 'Saving the flow',
  SaveImage: 'Saving the image',
  SetConversationHistory: 'Restoring the conversation',
  SetFlowDefaultToolPermission: 'Setting the tool permission',
  SetFlowMetadata: 'Saving the flow details',
  SetFlowSchedule: 'Saving the schedule',
  SetProviderModel: 'Choosing the provider and model',
  SetToolSelection: 'Choosing the tools',
  StartFlowFromPathWithInput: 'Starting the run',
  StopRun: 'Stopping the run',
};

export function callName(method) {
  if (NAMES[method]) return NAMES[method];
  const words = String(method)
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}
