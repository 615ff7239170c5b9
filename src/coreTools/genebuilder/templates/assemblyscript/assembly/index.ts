// The gene's entry point.
//
// The next two statements MUST ALWAYS be present and unmodified in index.ts:
// they make the SDK's functions the exports through which the application reads
// and runs this gene's tools, prompts, resources, tasks and flows.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

// Flows embedded at build time (flows.ts is regenerated before every build).
export * from "./flows";

import { settingsDefinition } from "./settings";
import { orluneToolExampleSecretsReadWriteFiles } from "./tool1";
import { httpRequestSimple } from "./tool2";
import { oauth2Example } from "./tool3";
import { taskProgressExample } from "./task1";
import { orlunePromptX } from "./prompt1";
import { orluneResource } from "./resource1";
import { wsEchoTest, wsConnectionInfo, wsConversation, wsWithAuth, wsPingTest } from "./WebSocketExample";
import {
  cryptoHashTest,
  cryptoHmacTest,
  cryptoRandomTest,
  cryptoEncryptTest,
  cryptoEncodingTest,
} from "./CryptoExample";

Orlune.Module.Settings = settingsDefinition;

// The position in each list is the item's index in the application.
Orlune.Module.Tools = [
  orluneToolExampleSecretsReadWriteFiles,
  httpRequestSimple,
  oauth2Example,
  wsEchoTest,
  wsConnectionInfo,
  wsConversation,
  wsWithAuth,
  wsPingTest,
  cryptoHashTest,
  cryptoHmacTest,
  cryptoRandomTest,
  cryptoEncryptTest,
  cryptoEncodingTest,
];
Orlune.Module.Prompts = [orlunePromptX];
Orlune.Module.Tasks = [taskProgressExample];
Orlune.Module.Resources = [orluneResource];

// Guide for adding items:
// 1. Create a new file after the examples: toolN.ts, promptN.ts or resourceN.ts
//    (tasks like task1.ts), exporting one item record.
// 2. Import it above and add it to the matching list (Tools, Prompts, Resources,
//    Tasks).
// 3. Build after every change and fix what the compiler reports.
// 4. Make the gene file and test each item; a test with an empty parameter lists
//    the gene's items.
// 5. Ask the user for the parameter values a real test needs.
