// Test gene whose flows.ts is laid out line for line as the gene builder writes it
// when it embeds a project's flow files; the entry point takes it in as the
// template's does and declares no other items.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

export * from "./flows";
